# Sourced by the test and demo scripts: a private X display.
#   start_private_display [SCREEN]   (default 1024x768x24)
# Xvfb picks a free display number itself and writes it to the pipe once it
# accepts clients (-displayfd), so parallel runs never collide and nothing
# polls for a socket. Sets DISPLAY and xvfb_pid (the caller kills it).
start_private_display() {
  local fd number
  exec {fd}< <(Xvfb -displayfd 1 -screen 0 "${1:-1024x768x24}" -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  read -r -t 30 -u "$fd" number || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$number"
}
