#!/usr/bin/env bash
# Shows the intercepting proxy at work: starts nginx with a small static site on loopback,
# puts tp_proxy in front of it with three example filters (log, add-header, block), fetches a
# page and a blocked URL with curl (HTTP/1.1) through the proxy, and shows curl's output with
# the added field, the proxy's flow list, its connection list and its traces. Everything stops
# at the end.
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
mkdir -p "$work/www/private"
printf '<!doctype html>\n<p>Not for everyone.</p>\n' > "$work/www/private/notes.html"
nginx_port=$(free_port)
proxy_port=$(free_port)
start_nginx "$nginx_port"
wait_port "$nginx_port"
echo "== nginx on 127.0.0.1:$nginx_port"

"$proxy" --listen "$proxy_port" --upstream "127.0.0.1:$nginx_port" --module "$module" --trace-level "$level" \
  --filter log --filter add-header=X-Demo:passed-the-filters --filter block=/private/ \
  >"$work/proxy.out" 2>"$work/proxy.err" &
proxy_pid=$!
pids+=($proxy_pid)
wait_proxy "$proxy_pid" "$work/proxy.out"
cat "$work/proxy.out"

echo "== curl --http1.1 -i http://127.0.0.1:$proxy_port/index.html   (the proxy adds X-Demo)"
curl --http1.1 -sS -i "http://127.0.0.1:$proxy_port/index.html"
echo "== curl --http1.1 -i http://127.0.0.1:$proxy_port/private/notes.html   (blocked before nginx sees it)"
curl --http1.1 -sS -i "http://127.0.0.1:$proxy_port/private/notes.html" || echo "(curl: the proxy closed the connection without an answer)"

kill -TERM "$proxy_pid"
wait "$proxy_pid" || true
echo "== the proxy's flow list (one line per exchange)"
grep "^flow " "$work/proxy.out" || true
echo "== the proxy's connection list"
grep -Ev "^(tp_proxy:|flow )" "$work/proxy.out" || true
echo "== nginx's access log (the blocked URL never reached it)"
cat "$work/nginx-access.log"
echo "== the proxy's traces (stderr, level <= $level)"
cat "$work/proxy.err"
