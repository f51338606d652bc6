# Shared by demo.sh and e2e.sh (sourced): a scratch folder and the processes started in it,
# free loopback ports, readiness waits and an nginx that serves $work/www as the current user.
# The caller sets `me` (the name used in messages) before sourcing.
work=$(mktemp -d "/tmp/tp-$me.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() { # port: waits up to 5 s until something accepts there
  local i
  for i in $(seq 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "$me: nothing listens on 127.0.0.1:$1" >&2
  return 1
}
# A proxy is ready once it prints where to point a client; probing its port would show up as
# a connection of its own.
wait_proxy() { # pid, stdout file
  local i
  for i in $(seq 50); do
    grep -q 'listening on' "$2" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  echo "$me: the proxy did not start:" >&2
  cat "$2" "${2%.out}.err" >&2 2>/dev/null || true
  return 1
}
start_nginx() { # port [http lines [server lines]]: serves $work/www; everything nginx writes stays under $work
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  types { text/html html; }
  default_type application/octet-stream;
  ${2:-}
  server {
    listen 127.0.0.1:$1;
    root $work/www;
    ${3:-}
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" 2>"$work/nginx.err" &
  pids+=($!)
}
