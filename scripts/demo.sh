#!/usr/bin/env bash
# Shows the intercepting proxy at work: starts nginx with a small static site on loopback,
# puts tp_proxy in front of it, fetches a page with curl (HTTP/1.1) through the proxy, and
# shows curl's output, the proxy's connection list and its traces. Everything stops at the end.
#   demo.sh [TRACE_LEVEL]   (default 700: info)
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"
top=$(cd "$(dirname "$0")/.." && pwd)
level=${1:-700}
build="$top/build/release"
for tool in nginx curl python3 cmake ninja; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null 2>&1
fi
if ! cmake --build "$build" --target tp_proxy http_pipeline >"${TMPDIR:-/tmp}/tp-demo-build.log" 2>&1; then
  cat "${TMPDIR:-/tmp}/tp-demo-build.log" >&2
  exit 1
fi
proxy="$build/testhost/proxy/tp_proxy"
module="$build/module/libhttp_pipeline.so"

me=demo
. "$top/scripts/loopback.sh"

mkdir -p "$work/www"
printf '<!doctype html>\n<title>tp_proxy demo</title>\n<p>Hello through the intercepting proxy.</p>\n' > "$work/www/index.html"
nginx_port=$(free_port)
proxy_port=$(free_port)
start_nginx "$nginx_port"
wait_port "$nginx_port"
echo "== nginx on 127.0.0.1:$nginx_port"

"$proxy" --listen "$proxy_port" --upstream "127.0.0.1:$nginx_port" --module "$module" --trace-level "$level" \
  >"$work/proxy.out" 2>"$work/proxy.err" &
proxy_pid=$!
pids+=($proxy_pid)
wait_proxy "$proxy_pid" "$work/proxy.out"
cat "$work/proxy.out"

echo "== curl --http1.1 -i http://127.0.0.1:$proxy_port/index.html"
curl --http1.1 -sS -i "http://127.0.0.1:$proxy_port/index.html"

kill -TERM "$proxy_pid"
wait "$proxy_pid" || true
echo "== the proxy's connection list"
grep -v "^tp_proxy:" "$work/proxy.out" || true
echo "== the proxy's traces (stderr, level <= $level)"
cat "$work/proxy.err"
