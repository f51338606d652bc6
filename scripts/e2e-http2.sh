#!/usr/bin/env bash
# End-to-end check of HTTP/2 through the intercepting proxy and the module, with real peers on
# loopback:
#   e2e-http2.sh PATH/TO/tp_proxy PATH/TO/libhttp_pipeline.so
# nghttp, curl, h2load and python3-h2 clients go through proxies in front of nghttpd and a
# python3-h2 server (tests/e2e/h2_peers.py): bodies of every size both ways byte for byte, h2c,
# CONNECT tunnels, small windows, resets, GOAWAY and connection errors, and the example filters.
# Every module object must be gone when the proxies exit.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

proxy=${1:?usage: e2e-http2.sh TP_PROXY MODULE}
module=${2:?usage: e2e-http2.sh TP_PROXY MODULE}
[ -x "$proxy" ] || { echo "e2e-http2: no proxy program at $proxy" >&2; exit 1; }
[ -f "$module" ] || { echo "e2e-http2: no module at $module" >&2; exit 1; }
for tool in nghttpd nghttp h2load curl python3 cmp; do
  command -v "$tool" >/dev/null || { echo "e2e-http2: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
h2_python=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import h2.connection' 2>/dev/null; then h2_python=$candidate; break; fi
done
[ -n "$h2_python" ] || { echo "e2e-http2: no python3 with the h2 package (python3-h2; scripts/setup.sh installs it)" >&2; exit 1; }
peers="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/h2_peers.py"

me=e2e-http2
. "$(dirname "$0")/loopback.sh"

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
skip() { echo "skip $*"; }

mkdir -p "$work/www"
: > "$work/www/empty.bin"
printf 'x' > "$work/www/one.bin"
head -c 70001 /dev/urandom > "$work/www/mid.bin"
head -c 1048576 /dev/urandom > "$work/www/big.bin"
head -c 16777216 /dev/urandom > "$work/www/huge.bin"
printf 'say hello, then hello again\n' > "$work/www/text.txt"
declare -A size_of=([empty]=0 [one]=1 [mid]=70001 [huge]=16777216)

nghttpd_port=$(free_port)
py_port=$(free_port)
nghttpd --no-tls --echo-upload -d "$work/www" "$nghttpd_port" >"$work/nghttpd.log" 2>&1 &
pids+=($!)
: > "$work/py.log"
"$h2_python" "$peers" server "$py_port" "$work/www" "$work/py.log" >"$work/py.out" 2>&1 &
pids+=($!)

declare -A proxy_port proxy_pid
start_proxy() { # name, upstream port, tp_proxy options...
  local name=$1 upstream=$2 port
  shift 2
  port=$(free_port)
  "$proxy" --listen "$port" --upstream "127.0.0.1:$upstream" --module "$module" --trace-level 500 "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  proxy_pid[$name]=$!
  pids+=($!)
  proxy_port[$name]=$port
}
wait_port "$nghttpd_port"
wait_port "$py_port"
start_proxy ngd "$nghttpd_port"
start_proxy py "$py_port"
start_proxy filters "$py_port" --filter log --filter add-header=X-Tp-Added:yes --filter replace=hello:howdy \
  --filter block=/blocked --filter answer=/answered --filter answer=/later,async --filter answer=/closing,close
start_proxy delay "$nghttpd_port" --filter log --filter delay=100
proxies=(ngd py filters delay)
for name in "${proxies[@]}"; do wait_proxy "${proxy_pid[$name]}" "$work/$name.out"; done
p_ngd=${proxy_port[ngd]}
p_py=${proxy_port[py]}
p_filters=${proxy_port[filters]}
p_delay=${proxy_port[delay]}

# The lines a server logged since the mark (its line count before a case).
log_mark() { wc -l < "$work/py.log"; }
log_since() { tail -n +"$(($1 + 1))" "$work/py.log"; }

# An HTTP/1 connection is only processed (and its flow listed) where the module has its HTTP/1
# processor; h2c and HTTP/1 inside tunnels go through it.
curl --http1.1 -sS --max-time 10 -o /dev/null "http://127.0.0.1:$p_py/one.bin" || true
sleep 0.2
if grep -q 'flow GET http://127.0.0.1:[0-9]*/one.bin' "$work/py.out"; then http1_processor=1; else http1_processor=0; fi

# ---- bodies of 0 B, 1 B, 70,001 B and 16 MiB each way, from nghttpd and from python3-h2
for server in ngd py; do
  port=${proxy_port[$server]}
  for f in empty one mid huge; do
    size=${size_of[$f]}
    url="http://127.0.0.1:$port/$f.bin"
    if nghttp -t 30 "$url" >"$work/got" 2>"$work/client.err" && cmp -s "$work/got" "$work/www/$f.bin"; then
      pass "$server: nghttp GET $f.bin"
    else
      fail "$server: nghttp GET $f.bin ($(head -c 300 "$work/client.err"))"
    fi
    if curl --http2-prior-knowledge -sS --max-time 30 -o "$work/got" "$url" 2>"$work/client.err" \
      && cmp -s "$work/got" "$work/www/$f.bin"; then
      pass "$server: curl GET $f.bin"
    else
      fail "$server: curl GET $f.bin ($(head -c 300 "$work/client.err"))"
    fi
    head_out=$(nghttp -t 30 -v -H ':method: HEAD' "$url" 2>&1 || true)
    if grep -q 'recv (stream_id=[0-9]*) :status: 200' <<<"$head_out" \
      && grep -q "recv (stream_id=[0-9]*) content-length: $size\$" <<<"$head_out" && ! grep -q 'recv DATA' <<<"$head_out"; then
      pass "$server: nghttp HEAD $f.bin"
    else
      fail "$server: nghttp HEAD $f.bin: $(grep 'recv' <<<"$head_out" | head -5)"
    fi
    head_out=$(curl --http2-prior-knowledge -sS --max-time 30 -I "$url" 2>&1 | tr -d '\r' || true)
    if grep -q '^HTTP/2 200' <<<"$head_out" && grep -qi "^content-length: $size\$" <<<"$head_out"; then
      pass "$server: curl HEAD $f.bin"
    else
      fail "$server: curl HEAD $f.bin: $head_out"
    fi
    if nghttp -t 30 -d "$work/www/$f.bin" "http://127.0.0.1:$port/echo" >"$work/got" 2>"$work/client.err" \
      && cmp -s "$work/got" "$work/www/$f.bin"; then
      pass "$server: nghttp POST $f.bin echoed"
    else
      fail "$server: nghttp POST $f.bin echoed ($(head -c 300 "$work/client.err"))"
    fi
    if curl --http2-prior-knowledge -sS --max-time 30 --data-binary "@$work/www/$f.bin" -o "$work/got" \
      "http://127.0.0.1:$port/echo" 2>"$work/client.err" && cmp -s "$work/got" "$work/www/$f.bin"; then
      pass "$server: curl POST $f.bin echoed"
    else
      fail "$server: curl POST $f.bin echoed ($(head -c 300 "$work/client.err"))"
    fi
  done
done
flows=$(grep -c '^flow ' "$work/ngd.out" || true)
[ "$flows" -ge 24 ] && pass "every nghttpd exchange listed as a flow" || fail "only $flows flows listed for nghttpd"

# ---- h2c: an HTTP/1.1 upgrade, then a second request on the same connection (processed where
# the module has its HTTP/1 processor, passed through unchanged otherwise)
before=$(grep -c '^flow ' "$work/py.out" || true)
if nghttp -u -t 10 "http://127.0.0.1:$p_py/mid.bin" "http://127.0.0.1:$p_py/big.bin" >"$work/got" 2>"$work/client.err" \
  && cmp -s "$work/got" <(cat "$work/www/mid.bin" "$work/www/big.bin"); then
  pass "h2c: nghttp -u, two requests"
else
  fail "h2c: nghttp -u, two requests ($(head -c 300 "$work/client.err"))"
fi
if curl --http2 -sS --max-time 10 -o "$work/got1" "http://127.0.0.1:$p_py/mid.bin" -o "$work/got2" \
  "http://127.0.0.1:$p_py/big.bin" 2>"$work/client.err" \
  && cmp -s "$work/got1" "$work/www/mid.bin" && cmp -s "$work/got2" "$work/www/big.bin"; then
  pass "h2c: curl --http2, two requests"
else
  fail "h2c: curl --http2, two requests ($(head -c 300 "$work/client.err"))"
fi
after=$(grep -c '^flow ' "$work/py.out" || true)
if [ "$http1_processor" = 1 ]; then
  [ $((after - before)) -ge 4 ] && pass "h2c: the four requests listed as flows" || fail "h2c: $((after - before)) flows listed"
else
  skip "h2c through the filters (the module has no HTTP/1 processor, so the upgrade passes unprocessed)"
fi

# ---- h2load: all 2xx
h2load_out=$(h2load -n 20000 -c 10 -m 100 "http://127.0.0.1:$p_ngd/one.bin" 2>&1 || true)
if grep -q 'requests: 20000 total, 20000 started, 20000 done, 20000 succeeded' <<<"$h2load_out" \
  && grep -q 'status codes: 20000 2xx' <<<"$h2load_out"; then
  pass "h2load -n 20000 -c 10 -m 100: all 2xx"
else
  fail "h2load: $(grep -E '^(requests|status codes):' <<<"$h2load_out")"
fi

# ---- python3-h2 cases: tunnels, windows, resets, GOAWAY and connection errors
peer_case() { # description, case arguments...
  local what=$1
  shift
  if timeout 60 "$h2_python" "$peers" "$@" >"$work/case.out" 2>"$work/case.err"; then
    pass "$what"
  else
    fail "$what: $(tail -c 400 "$work/case.err")"
  fi
}
peer_case "CONNECT: bytes echoed through the tunnel" tunnel "$p_py" raw
peer_case "extended CONNECT (websocket): bytes echoed through the tunnel" tunnel "$p_py" raw websocket
if [ "$http1_processor" = 1 ]; then
  peer_case "CONNECT: an HTTP/1.1 POST inside the tunnel" tunnel "$p_py" http1
  grep -q '^flow POST http://inner.example/inner -> 200' "$work/py.out" \
    && pass "CONNECT: the request inside the tunnel seen by the log filter" \
    || fail "CONNECT: no flow line for the request inside the tunnel"
else
  skip "HTTP/1 inside a CONNECT tunnel (the module has no HTTP/1 processor)"
fi

for window in 1 100 65535; do
  peer_case "initial windows $window, 8 MiB echoed both ways" windows "$p_py" "$window" 8388608
done
peer_case "server lowers its window mid-body" windows "$p_py" 65535 8388608 server 7340032 1000
peer_case "client lowers its window mid-body" windows "$p_py" 65535 8388608 client 7340032 1000

mark=$(log_mark)
peer_case "client RST_STREAM mid-body: the other streams and the next download whole" client-reset "$p_py" "$work/www" big.bin
reset_id=$(awk '{print $3}' "$work/case.out")
resets=$(log_since "$mark" | grep -c "^rst $reset_id " || true)
[ "$resets" = 1 ] && pass "client RST_STREAM: exactly one reached the server" || fail "client RST_STREAM: $resets reached the server"
mark=$(log_mark)
peer_case "server RST_STREAM mid-body: exactly one reached the client; the rest whole" server-reset "$p_py" "$work/www" big.bin
log_since "$mark" | grep -q '^rst ' && fail "server RST_STREAM was answered with one: $(log_since "$mark" | grep '^rst ')" \
  || pass "server RST_STREAM: not answered"

peer_case "half-close: a client's FIN after its request; the answer whole, then a FIN" half-close "$p_py" "$work/www" mid.bin
peer_case "GOAWAY from the server reaches the client with its last stream" server-goaway "$p_py" "$work/www" one.bin
mark=$(log_mark)
peer_case "connection error: GOAWAY PROTOCOL_ERROR naming the last stream, then a FIN" connection-error "$p_py" "$work/www" one.bin
log_since "$mark" | grep -q '^goaway 0 1$' && pass "connection error: the server got GOAWAY PROTOCOL_ERROR with last stream 0" \
  || fail "connection error: the server's log: $(log_since "$mark" | grep -v '^request')"

# ---- the example filters on HTTP/2
mark=$(log_mark)
peer_case "Connection: close from a filter: GOAWAY naming the answered stream, then a FIN" filter-close "$p_filters" \
  "$work/www" one.bin /closing
log_since "$mark" | grep -q '^goaway 0 0$' && pass "Connection: close from a filter: the server got GOAWAY NO_ERROR with last stream 0" \
  || fail "Connection: close from a filter: the server's log: $(log_since "$mark" | grep -v '^request')"
mark=$(log_mark)
got_head=$(curl --http2-prior-knowledge -sS --max-time 10 -D - -o "$work/got" "http://127.0.0.1:$p_filters/text.txt" | tr -d '\r' || true)
if [ "$(cat "$work/got")" = "say howdy, then howdy again" ] && grep -qi '^x-tp-added: yes$' <<<"$got_head" \
  && log_since "$mark" | grep -q '^header [0-9]* x-tp-added yes$'; then
  pass "filters: add-header on request and response, replace in the body"
else
  fail "filters: add-header/replace: body '$(head -c 100 "$work/got")', head $(tr '\n' ' ' <<<"$got_head")"
fi
mark=$(log_mark)
curl --http2-prior-knowledge -sS --max-time 10 -o /dev/null "http://127.0.0.1:$p_filters/blocked/x" 2>/dev/null && blocked=0 || blocked=1
for path in answered later; do
  if curl --http2-prior-knowledge -sS --max-time 10 -o "$work/got" "http://127.0.0.1:$p_filters/$path/x" \
    && grep -q "^Answered by tp_proxy for http://127.0.0.1[:0-9]*/$path/x\$" "$work/got"; then
    pass "filters: answer=/$path"
  else
    fail "filters: answer=/$path: $(head -c 200 "$work/got")"
  fi
done
if [ "$blocked" = 1 ] && ! log_since "$mark" | grep -q 'blocked\|answered\|later'; then
  pass "filters: block; nothing blocked or answered reached the server"
else
  fail "filters: block ($blocked) or the server saw: $(log_since "$mark")"
fi
grep -q '^flow GET http://127.0.0.1[:0-9]*/blocked/x -> blocked' "$work/filters.out" \
  && grep -q '^flow GET http://127.0.0.1[:0-9]*/answered/x -> answered' "$work/filters.out" \
  && pass "filters: the flow list shows blocked and answered" || fail "filters: flow list: $(grep '^flow' "$work/filters.out")"
if nghttp -t 10 "http://127.0.0.1:$p_delay/mid.bin" >"$work/got" 2>/dev/null && cmp -s "$work/got" "$work/www/mid.bin" \
  && nghttp -t 10 -d "$work/www/big.bin" "http://127.0.0.1:$p_delay/echo" >"$work/got" 2>/dev/null \
  && cmp -s "$work/got" "$work/www/big.bin"; then
  pass "filters: delay holds both messages and lets them go whole"
else
  fail "filters: delay"
fi

# ---- the proxies stop with every module object released
for name in "${proxies[@]}"; do
  kill -TERM "${proxy_pid[$name]}"
  if wait "${proxy_pid[$name]}"; then :; else fail "proxy $name exited with $?"; fi
done
for name in "${proxies[@]}"; do
  if grep -q 'still alive' "$work/$name.err" || ! grep -q 'tp_proxy: stopped' "$work/$name.out"; then
    fail "proxy $name did not stop cleanly"
  fi
  if grep -Eq 'runtime error|AddressSanitizer|LeakSanitizer|ThreadSanitizer' "$work/$name.err"; then
    fail "proxy $name: sanitizer report"
  fi
done
grep -q '  HTTP2 \|  HTTP ' "$work/ngd.out" && pass "the connections were listed" || fail "no connection listed"

if [ "$failures" -ne 0 ]; then
  for name in "${proxies[@]}"; do
    echo "---- $name proxy: stdout (last 20 lines)"; tail -n 20 "$work/$name.out"
    echo "---- $name proxy: stderr (last 20 lines)"; tail -n 20 "$work/$name.err"
  done
  echo "---- python3-h2 server log (last 30 lines)"; tail -n 30 "$work/py.log"
  echo "e2e-http2: $failures check(s) failed"
  exit 1
fi
echo "e2e-http2: all checks passed"
