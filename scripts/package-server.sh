#!/usr/bin/env bash
# Local package server: Debian's nginx on 127.0.0.1 serving a folder laid out
# as the product's package server (apps/0/master/packages/latest/spec.json and
# its deltas, /apps.json, /deps.json). Static files give everything the
# installer relies on: HEAD with Content-Length, byte ranges with
# Content-Range, Last-Modified and 304 for an exact If-Modified-Since.
#
#   scripts/package-server.sh start [ROOT] [PORT]
#   scripts/package-server.sh stop  [ROOT] [PORT]
#
# ROOT defaults to $TOLLIVO_BUILD/package-root, PORT to 8750 (the build's
# default TOLLIVO_PACKAGE_SERVER). The configuration, pid and logs go to
# $TOLLIVO_BUILD/package-server-PORT/ (TOLLIVO_BUILD defaults to build/).
# TOLLIVO_NGINX_EXTRA, when set, is added inside the server block (tests use
# it to slow transfers down, e.g. "limit_rate 1m;").
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build="$tollivo_build"
cmd="${1:-}"
serve="${2:-$build/package-root}"
port="${3:-$tollivo_default_port}"
state="$build/package-server-$port"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

case "$cmd" in
  start)
    [ -x "$nginx_bin" ] || { echo "nginx not found (apt-get install nginx)" >&2; exit 1; }
    [ -d "$serve" ] || { echo "no such folder: $serve" >&2; exit 1; }
    serve="$(cd "$serve" && pwd)"
    mkdir -p "$state/tmp"
    if [ -f "$state/nginx.pid" ] && kill -0 "$(cat "$state/nginx.pid")" 2>/dev/null; then
      "$0" stop "$serve" "$port"
    fi
    cat > "$state/nginx.conf" <<CONF
# Written by scripts/package-server.sh; one worker is plenty for tests.
worker_processes 1;
user root root;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 64; }
http {
  # "range" is for a server-level access_log (TOLLIVO_NGINX_EXTRA) that
  # needs each request's Range header and status.
  log_format range '\$request "\$http_range" \$status';
  access_log $state/access.log;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    server_name localhost;
    root $serve;
    location / { try_files \$uri =404; }
    ${TOLLIVO_NGINX_EXTRA:-}
  }
}
CONF
    "$nginx_bin" -p "$state" -c "$state/nginx.conf" -e "$state/error.log"
    # nginx daemonises; wait until it answers.
    for _ in $(seq 50); do
      if python3 - "$port" <<'PY' 2>/dev/null; then break; fi
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=0.2)
s.close()
PY
      sleep 0.1
    done
    echo "package server: http://127.0.0.1:$port serving $serve (state in $state)"
    ;;
  stop)
    if [ -f "$state/nginx.pid" ]; then
      pid="$(cat "$state/nginx.pid")"
      kill -QUIT "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      rm -f "$state/nginx.pid"
    fi
    ;;
  *)
    echo "usage: $0 start|stop [ROOT] [PORT]" >&2
    exit 2
    ;;
esac
