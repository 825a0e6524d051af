#!/usr/bin/env bash
# The README's main command: sets everything up and installs the sample client
# through the install dialog from the local package server (127.0.0.1:8750).
# With a DISPLAY the dialog is shown for a person to click; without one it
# runs under Xvfb, driven by xdotool, leaving screenshots in build/demo/.
set -euo pipefail
exec "$(cd "$(dirname "$0")" && pwd)/demo-full.sh" "$@"
