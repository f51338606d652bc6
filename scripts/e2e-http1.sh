#!/usr/bin/env bash
# End-to-end check of whole HTTP/1 connections through the intercepting proxy and its example
# filters, with real peers on loopback:
#   e2e-http1.sh PATH/TO/tp_proxy PATH/TO/libhttp_pipeline.so
# nginx serves files, gzip and windows-1251 pages, 204, 304, 401 NTLM and a web-socket location;
# small python3 servers echo bodies (100-continue, h2c), take CONNECT, answer until close and
# echo web-socket messages. Every client gets through the proxy what it gets directly, and the
# proxy's flow list shows each exchange in order.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

proxy=${1:?usage: e2e-http1.sh TP_PROXY MODULE}
module=${2:?usage: e2e-http1.sh TP_PROXY MODULE}
top=$(cd "$(dirname "$0")/.." && pwd)
peers="$top/scripts/peers"
[ -x "$proxy" ] || { echo "e2e-http1: no proxy program at $proxy" >&2; exit 1; }
[ -f "$module" ] || { echo "e2e-http1: no module at $module" >&2; exit 1; }
for tool in nginx curl python3 cmp gzip sha256sum; do
  command -v "$tool" >/dev/null || { echo "e2e-http1: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
# Debian's python3 has the h2 and websockets packages; another python3 first on PATH may not.
py=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import h2.connection, websockets' 2>/dev/null; then py=$candidate; break; fi
done
[ -n "$py" ] || { echo "e2e-http1: no python3 with h2 and websockets (scripts/setup.sh installs them)" >&2; exit 1; }

me=e2e-http1
. "$top/scripts/loopback.sh"

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
check() { # description, command...: passes when the command succeeds
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then pass "$what"; else fail "$what"; sed 's/^/     /' "$work/check.out" | head -n 40; fi
}

# Content.
mkdir -p "$work/www/gz" "$work/www/cp"
: > "$work/www/empty.bin"
printf 'x' > "$work/www/one.bin"
head -c 1000 /dev/urandom > "$work/www/small.bin"
head -c 70001 /dev/urandom > "$work/www/mid.bin"
head -c 1048576 /dev/urandom > "$work/www/big.bin"
head -c 67108864 /dev/urandom > "$work/huge.bin"
"$py" - "$work/www/gz/text.txt" <<'PY'
import random, sys
random.seed(23)
words = ["alpha", "beta", "gamma", "delta", "needle", "haystack", "proxy", "filter"]
open(sys.argv[1], "w").write(" ".join(random.choice(words) for _ in range(60000)) + "\n")
PY
"$py" - "$work/www/cp" <<'PY'
import sys
page = "<!doctype html>\n<title>Привет</title>\n<p>Съешь же ещё этих мягких французских булок, да выпей чаю.</p>\n"
open(sys.argv[1] + "/page.html", "wb").write(page.encode("cp1251"))
# 0x98 is the one byte that windows-1251 leaves undefined.
open(sys.argv[1] + "/bad.html", "wb").write(page.encode("cp1251").replace(b"<p>", b"<p>\x98"))
PY

nginx_port=$(free_port)
smuggle_port=$(free_port)
ws_port=$(free_port)
app_port=$(free_port)
connect_port=$(free_port)
close_port=$(free_port)

start_nginx "$nginx_port" \
  "log_format tp '\$request_method \$request_uri \"\$http_accept_encoding\"';
  if_modified_since before;
  server { listen 127.0.0.1:$smuggle_port; access_log off; location / { return 200 \"\$request_method \$uri\\n\"; } }" \
  "access_log $work/access.log tp;
    location /gz/ { default_type text/plain; gzip on; gzip_types text/plain; gzip_min_length 1; }
    location /cp/ { charset windows-1251; }
    location = /nocontent { return 204; }
    location = /ntlm { add_header WWW-Authenticate NTLM always; return 401; }
    location /ws { proxy_pass http://127.0.0.1:$ws_port; proxy_http_version 1.1;
      proxy_set_header Upgrade \$http_upgrade; proxy_set_header Connection upgrade; }"
"$py" "$peers/websocket_peer.py" serve "$ws_port" >"$work/ws.log" 2>&1 &
pids+=($!)
"$py" "$peers/app_server.py" "$app_port" "$work/www" >"$work/app.log" 2>&1 &
pids+=($!)
"$py" "$peers/connect_server.py" "$connect_port" >"$work/connect.log" 2>&1 &
pids+=($!)
"$py" "$peers/until_close_server.py" "$close_port" "$work/www/mid.bin" >"$work/close.log" 2>&1 &
pids+=($!)

declare -A proxy_port proxy_pid
start_proxy() { # name, upstream port, proxy options...
  local name=$1 upstream=$2 port
  shift 2
  port=$(free_port)
  "$proxy" --listen "$port" --upstream "127.0.0.1:$upstream" --module "$module" --trace-level 700 "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  proxy_pid[$name]=$!
  pids+=($!)
  proxy_port[$name]=$port
}
for port in "$nginx_port" "$smuggle_port" "$ws_port" "$app_port" "$connect_port" "$close_port"; do wait_port "$port"; done
start_proxy log "$nginx_port" --filter log
start_proxy delay "$nginx_port" --filter log --filter delay=20
start_proxy replace "$nginx_port" --filter log --filter replace=needle:pin
start_proxy verdicts "$nginx_port" --filter log --filter block=/blocked --filter answer=/answered \
  --filter answer=/later,async
start_proxy view "$nginx_port" --filter log --filter view=0
start_proxy tls "$nginx_port" --filter log --decrypted-tls
start_proxy app "$app_port" --filter log
start_proxy connect "$connect_port" --filter log
start_proxy close "$close_port" --filter log
start_proxy smuggle "$smuggle_port" --filter log
names=(log delay replace verdicts view tls app connect close smuggle)
for name in "${names[@]}"; do wait_proxy "${proxy_pid[$name]}" "$work/$name.out"; done
url() { echo "http://127.0.0.1:${proxy_port[$1]}$2"; }
direct="http://127.0.0.1:$nginx_port"
flows() { grep '^flow ' "$work/$1.out" || true; }
# The flow lines printed since a mark (a count of earlier lines), waiting for the ones wanted.
flows_after() { # name, mark, count wanted
  local i
  for i in $(seq 100); do
    [ "$(flows "$1" | tail -n +"$(($2 + 1))" | wc -l)" -ge "$3" ] && break
    sleep 0.05
  done
  flows "$1" | tail -n +"$(($2 + 1))"
}
mark() { flows "$1" | wc -l; }

# Keep-alive: several URLs on one curl connection, byte for byte, listed in order.
keep_alive() {
  local m
  m=$(mark log)
  curl --http1.1 -sS --max-time 20 -w '%{num_connects}\n' \
    -o "$work/ka-1" "$(url log /small.bin)" -o "$work/ka-2" "$(url log /mid.bin)" \
    -o "$work/ka-3" "$(url log /empty.bin)" -o "$work/ka-4" "$(url log /big.bin)" >"$work/ka-connects"
  cmp "$work/ka-1" "$work/www/small.bin" && cmp "$work/ka-2" "$work/www/mid.bin" \
    && cmp "$work/ka-3" "$work/www/empty.bin" && cmp "$work/ka-4" "$work/www/big.bin" || return 1
  [ "$(awk '{ n += $1 } END { print n }' "$work/ka-connects")" = 1 ] || { echo "curl opened more than one connection"; return 1; }
  flows_after log "$m" 4 | sed -E 's|^flow GET http://[^/]+(/[^ ]*) -> ([0-9]+), request body 0 B, response body ([0-9]+) B$|\1 \2 \3|' \
    >"$work/ka-flows"
  printf '/small.bin 200 1000\n/mid.bin 200 70001\n/empty.bin 200 0\n/big.bin 200 1048576\n' | diff - "$work/ka-flows"
}
check "keep-alive: four GETs on one connection, bodies and flow list in order" keep_alive

pipeline=("GET /small.bin" "HEAD /mid.bin" "GET /one.bin" "GET /empty.bin" "HEAD /small.bin" "GET /mid.bin"
  "GET /missing" "HEAD /one.bin" "GET /small.bin" "GET /big.bin" "HEAD /big.bin" "GET /one.bin")
check "pipelining: a dozen GET and HEAD requests in one send" \
  "$py" "$peers/http1_client.py" pipeline "${proxy_port[log]}" "$nginx_port" "$work/log.out" "${pipeline[@]}"
check "pipelining with every message held by the delay filter" \
  "$py" "$peers/http1_client.py" pipeline "${proxy_port[delay]}" "$nginx_port" "$work/delay.out" "${pipeline[@]}"
check "HEAD, 304 and 204, each followed by another request" \
  "$py" "$peers/http1_client.py" sequence "${proxy_port[log]}" "$nginx_port" "$work/log.out" \
  "HEAD /big.bin" "GET /one.bin" "GET /mid.bin If-Modified-Since: Fri, 01 Jan 2038 00:00:00 GMT" "GET /small.bin" \
  "GET /nocontent" "GET /one.bin"

# Chunked gzip from nginx passes as it came; the log filter counts the decoded body.
gzip_body() {
  local m
  m=$(mark log)
  curl --http1.1 -sS --max-time 10 -H 'Accept-Encoding: gzip' -D "$work/gz-head" -o "$work/gz-proxied" "$(url log /gz/text.txt)"
  curl --http1.1 -sS --max-time 10 -H 'Accept-Encoding: gzip' -o "$work/gz-direct" "$direct/gz/text.txt"
  grep -qi '^transfer-encoding: chunked' "$work/gz-head" && grep -qi '^content-encoding: gzip' "$work/gz-head" \
    || { cat "$work/gz-head"; return 1; }
  cmp "$work/gz-proxied" "$work/gz-direct" && gzip -dc "$work/gz-proxied" | cmp - "$work/www/gz/text.txt" || return 1
  flows_after log "$m" 1 | grep -q " -> 200, request body 0 B, response body $(stat -c %s "$work/www/gz/text.txt") B$"
}
check "chunked gzip body intact, the flow list shows its decoded size" gzip_body
replaced_body() {
  curl --http1.1 -sS --max-time 10 -H 'Accept-Encoding: gzip' -D "$work/rp-head" -o "$work/rp-body" "$(url replace /gz/text.txt)"
  if grep -qi '^content-encoding' "$work/rp-head"; then cat "$work/rp-head"; return 1; fi
  sed 's/needle/pin/g' "$work/www/gz/text.txt" | cmp - "$work/rp-body"
}
check "replace: a decoded, well-framed body without Content-Encoding" replaced_body

post_echo() { # proxy, file, curl options...
  local name=$1 file=$2
  shift 2
  curl --http1.1 -sS --max-time 60 "$@" --data-binary "@$file" -o "$work/echoed" "$(url "$name" /echo)" \
    && cmp "$work/echoed" "$file"
}
continue_post() {
  local m
  m=$(mark app)
  post_echo app "$work/www/big.bin" -H 'Expect: 100-continue' || return 1
  flows_after app "$m" 1 | grep -q '^flow POST http://[^ ]*/echo -> 200, request body 1048576 B, response body 1048576 B$'
}
check "100-continue: a 1 MiB POST echoed, listed with both bodies" continue_post
check "64 MiB both ways byte for byte" post_echo app "$work/huge.bin" -H 'Expect:'
check "a client half-closing after its request gets the whole response" \
  "$py" "$peers/http1_client.py" halfclose "${proxy_port[log]}" /big.bin "$work/www/big.bin"
until_close() {
  curl --http1.1 -sS --max-time 10 -o "$work/uc" "$(url close /any)" && cmp "$work/uc" "$work/www/mid.bin"
}
check "a response read until the server closes" until_close

# Upgrades and tunnels.
check "a web socket through nginx to an echo server" "$py" "$peers/websocket_peer.py" check "ws://127.0.0.1:${proxy_port[log]}/ws"
h2c() {
  curl --http2 -sS --max-time 10 -w '%{http_version}\n' -o "$work/h2c" "$(url app /mid.bin)" >"$work/h2c-version"
  cmp "$work/h2c" "$work/www/mid.bin" && [ "$(cat "$work/h2c-version")" = 2 ]
}
check "curl --http2: the h2c upgrade, then HTTP/2" h2c
tunnel() {
  local m
  m=$(mark connect)
  curl --http1.1 -sS --max-time 10 -p -x "$(url connect "")" -o "$work/tunnel" "$direct/small.bin" \
    && cmp "$work/tunnel" "$work/www/small.bin" || return 1
  flows_after connect "$m" 2 >"$work/tunnel-flows"
  grep -q "^flow CONNECT .* -> 200" "$work/tunnel-flows" \
    && grep -q "^flow GET http://127.0.0.1:$nginx_port/small.bin -> 200, request body 0 B, response body 1000 B$" "$work/tunnel-flows"
}
check "curl -p -x: CONNECT, and the tunnelled request in the flow list" tunnel

# Verdicts: the client gets the block or the answer, and nginx never sees the request.
verdicts() {
  local m code
  m=$(mark verdicts)
  code=$(curl --http1.1 -sS --max-time 10 -o "$work/blocked" -w '%{http_code}' "$(url verdicts /blocked/page)" 2>/dev/null || true)
  case "$code" in 000 | 4* | 5*) ;; *) echo "a blocked URL answered $code"; return 1 ;; esac
  curl --http1.1 -sS --max-time 10 -o "$work/answered" "$(url verdicts /answered/page)"
  grep -qx "Answered by tp_proxy for http://127.0.0.1:${proxy_port[verdicts]}/answered/page" "$work/answered" \
    || { cat "$work/answered"; return 1; }
  curl --http1.1 -sS --max-time 10 -o "$work/later" "$(url verdicts /later/page)"
  grep -qx "Answered by tp_proxy for http://127.0.0.1:${proxy_port[verdicts]}/later/page" "$work/later" \
    || { cat "$work/later"; return 1; }
  flows_after verdicts "$m" 3 >"$work/verdict-flows"
  grep -q '/blocked/page -> blocked$' "$work/verdict-flows" && grep -q '/answered/page -> answered$' "$work/verdict-flows" \
    && grep -q '/later/page -> answered$' "$work/verdict-flows" || { cat "$work/verdict-flows"; return 1; }
  if grep -Eq '/(blocked|answered|later)/' "$work/access.log"; then grep -E '/(blocked|answered|later)/' "$work/access.log"; return 1; fi
}
check "block, answer and the asynchronous answer" verdicts

# windows-1251 pages pass unchanged; the view is their UTF-8 form; the invalid byte makes one record.
charset_view() {
  local page m records want
  for page in page bad; do
    m=$(mark view)
    records=$(grep -c '^web statistics:' "$work/view.out" || true)
    curl --http1.1 -sS --max-time 10 -o "$work/cp-$page" "$(url view /cp/$page.html)"
    cmp "$work/cp-$page" "$work/www/cp/$page.html" || return 1
    flows_after view "$m" 1 >"$work/cp-flow"
    records=$(($(grep -c '^web statistics:' "$work/view.out" || true) - records))
    if [ "$page" = page ]; then
      want=$("$py" -c 'import hashlib, sys; t = open(sys.argv[1], "rb").read().decode("cp1251").encode(); print(len(t), "B sha256", hashlib.sha256(t).hexdigest())' "$work/www/cp/page.html")
      grep -q ", view of the response $want$" "$work/cp-flow" || { echo "want view $want"; cat "$work/cp-flow"; return 1; }
      [ "$records" = 0 ] || { echo "$records web-statistics records for a valid page"; return 1; }
    else
      [ "$records" = 1 ] || { echo "$records web-statistics records for the invalid page"; grep '^web statistics:' "$work/view.out"; return 1; }
    fi
  done
}
check "windows-1251 pages unchanged, their view UTF-8, one record for the invalid one" charset_view

# Codings and EPA.
accept_encoding() {
  curl --http1.1 -sS --max-time 10 -H 'Accept-Encoding: sdch, gzip' -o /dev/null "$(url log /gz/text.txt?sdch)"
  curl --http1.1 -sS --max-time 10 --compressed -o "$work/compressed" "$(url log /gz/text.txt?compressed)"
  cmp "$work/compressed" "$work/www/gz/text.txt" || return 1
  sleep 0.2
  grep -q '^GET /gz/text.txt?sdch "gzip"$' "$work/access.log" || { cat "$work/access.log"; return 1; }
  grep -q "^GET /gz/text.txt?compressed \"$(curl --http1.1 -sS --compressed -o /dev/null -w '' -v "$direct/empty.bin" 2>&1 | sed -n 's/^> Accept-Encoding: //Ip' | tr -d '\r')\"$" "$work/access.log"
}
check "Accept-Encoding: sdch, gzip narrowed to gzip; --compressed unchanged and decoded" accept_encoding
ntlm() {
  local code
  code=$(curl --http1.1 -sS --max-time 10 --ntlm -u tpuser:tp-secret -o /dev/null -w '%{http_code}' "$(url tls /ntlm)")
  [ "$code" = 401 ] || { echo "curl --ntlm got $code"; return 1; }
  grep -q '^error statistics: .*code 0xA5531191' "$work/tls.out" || { grep '^error statistics' "$work/tls.out"; return 1; }
  # Rule of the traces: an authorization appears as its length only.
  if grep -q 'TlRMTVNT' "$work/tls.err"; then echo "the NTLM token is in the traces"; return 1; fi
}
check "curl --ntlm through the decrypted-TLS switch: 401 reported, no token traced" ntlm

# Smuggling differential over the corpus of the body tests.
check "smuggling corpus: nginx reads only requests of the flow list" \
  "$py" "$peers/http1_client.py" smuggle "${proxy_port[smuggle]}" "$work/smuggle.out" "$top/tests/data/http1_smuggling/requests.txt"
echo "     $(tail -n 1 "$work/check.out")"

for name in "${names[@]}"; do
  kill -TERM "${proxy_pid[$name]}"
  if wait "${proxy_pid[$name]}"; then :; else fail "proxy $name exited with $?"; fi
  if grep -q 'still alive' "$work/$name.err" || ! grep -q 'tp_proxy: stopped' "$work/$name.out"; then
    fail "proxy $name did not stop cleanly"
  fi
  if grep -Eq 'runtime error|AddressSanitizer|LeakSanitizer|ThreadSanitizer' "$work/$name.err"; then
    fail "proxy $name: sanitizer report"
  fi
done

if [ "$failures" -ne 0 ]; then
  for name in "${names[@]}"; do
    echo "---- $name proxy: stdout (last 30 lines)"; tail -n 30 "$work/$name.out"
    echo "---- $name proxy: stderr (last 30 lines)"; tail -n 30 "$work/$name.err"
  done
  echo "e2e-http1: $failures check(s) failed"
  exit 1
fi
echo "e2e-http1: all checks passed"
