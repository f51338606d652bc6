#!/usr/bin/env bash
# End-to-end check of the intercepting proxy with real peers on loopback:
#   e2e.sh PATH/TO/tp_proxy PATH/TO/libhttp_pipeline.so
# Each server gets a proxy in front: nginx (HTTP/1.1 GETs), nghttpd (h2c with prior knowledge),
# a small server that echoes POST bodies and takes the HTTP/1.1 upgrade to h2c, and a raw echo
# server. curl, nghttp and a socket client go through the proxies and must get exactly what the
# servers sent. The proxies' traces and connection lists must show the module's detection, and
# every module object must be gone when they exit, also with connections still open.
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

proxy=${1:?usage: e2e.sh TP_PROXY MODULE}
module=${2:?usage: e2e.sh TP_PROXY MODULE}
[ -x "$proxy" ] || { echo "e2e: no proxy program at $proxy" >&2; exit 1; }
[ -f "$module" ] || { echo "e2e: no module at $module" >&2; exit 1; }
for tool in nginx nghttpd nghttp curl python3 cmp; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# The POST and upgrade server needs the h2 package (Debian's python3-h2), which another python3 on
# PATH may lack.
h2_python=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import h2.connection' 2>/dev/null; then h2_python=$candidate; break; fi
done
[ -n "$h2_python" ] || { echo "e2e: no python3 with the h2 package (python3-h2; scripts/setup.sh installs it)" >&2; exit 1; }

me=e2e
. "$(dirname "$0")/loopback.sh"

failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# Content: a few sizes, among them 1 MiB of random bytes.
mkdir -p "$work/www"
: > "$work/www/empty.bin"
printf 'x' > "$work/www/one.bin"
head -c 1000 /dev/urandom > "$work/www/small.bin"
head -c 70001 /dev/urandom > "$work/www/mid.bin"
head -c 1048576 /dev/urandom > "$work/www/big.bin"

nginx_port=$(free_port)
h2_port=$(free_port)
echo_port=$(free_port)
app_port=$(free_port)

start_nginx "$nginx_port"
nghttpd --no-tls --echo-upload -d "$work/www" "$h2_port" >"$work/nghttpd.log" 2>&1 &
pids+=($!)
python3 - "$echo_port" >"$work/echo.log" 2>&1 <<'PY' &
import socket, sys, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
def serve(c):
    while True:
        data = c.recv(65536)
        if not data:
            break
        c.sendall(data)
    c.shutdown(socket.SHUT_WR)
    c.close()
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
pids+=($!)

"$h2_python" "$(dirname "$0")/peers/app_server.py" "$app_port" "$work/www" >"$work/app.log" 2>&1 &
pids+=($!)

declare -A proxy_port proxy_pid
start_proxy() { # name, upstream port
  local port
  port=$(free_port)
  "$proxy" --listen "$port" --upstream "127.0.0.1:$2" --module "$module" --trace-level 700 \
    >"$work/$1.out" 2>"$work/$1.err" &
  proxy_pid[$1]=$!
  pids+=($!)
  proxy_port[$1]=$port
}
wait_port "$nginx_port"
wait_port "$h2_port"
wait_port "$echo_port"
wait_port "$app_port"
start_proxy http1 "$nginx_port"
start_proxy http2 "$h2_port"
start_proxy raw "$echo_port"
start_proxy app "$app_port"
for name in http1 http2 raw app; do wait_proxy "${proxy_pid[$name]}" "$work/$name.out"; done

p1=${proxy_port[http1]}
p2=${proxy_port[http2]}
p3=${proxy_port[raw]}
p4=${proxy_port[app]}

# HTTP/1.1 through the proxy to nginx: several sizes, byte-equal, one of them on a reused connection.
for f in empty one small mid big; do
  if curl --http1.1 -sS --max-time 10 -o "$work/got-$f" "http://127.0.0.1:$p1/$f.bin" \
    && cmp -s "$work/got-$f" "$work/www/$f.bin"; then
    pass "HTTP/1.1 GET $f.bin"
  else
    fail "HTTP/1.1 GET $f.bin differs or failed"
  fi
done
if curl --http1.1 -sS --max-time 10 -o "$work/ka-1" "http://127.0.0.1:$p1/small.bin" -o "$work/ka-2" "http://127.0.0.1:$p1/mid.bin" \
  && cmp -s "$work/ka-1" "$work/www/small.bin" && cmp -s "$work/ka-2" "$work/www/mid.bin"; then
  pass "HTTP/1.1 two GETs on one connection"
else
  fail "HTTP/1.1 two GETs on one connection"
fi
head_out=$(curl --http1.1 -sS --max-time 10 -I "http://127.0.0.1:$p1/big.bin" | tr -d '\r' || true)
if grep -q '^HTTP/1.1 200' <<<"$head_out" && grep -qi '^content-length: 1048576$' <<<"$head_out"; then
  pass "HTTP/1.1 HEAD big.bin"
else
  fail "HTTP/1.1 HEAD big.bin: $head_out"
fi
status=$(curl --http1.1 -sS --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$p1/missing" || true)
[ "$status" = 404 ] && pass "HTTP/1.1 404 passes" || fail "HTTP/1.1 404 answered $status"

# HTTP/2 with prior knowledge through the proxy to nghttpd: a GET and an echoed upload.
if nghttp -t 10 "http://127.0.0.1:$p2/big.bin" >"$work/h2-big" 2>"$work/nghttp.err" \
  && cmp -s "$work/h2-big" "$work/www/big.bin"; then
  pass "HTTP/2 GET big.bin"
else
  fail "HTTP/2 GET big.bin differs or failed ($(head -c 300 "$work/nghttp.err"))"
fi
if nghttp -t 10 -d "$work/www/mid.bin" "http://127.0.0.1:$p2/" >"$work/h2-echo" 2>>"$work/nghttp.err" \
  && cmp -s "$work/h2-echo" "$work/www/mid.bin"; then
  pass "HTTP/2 POST echoed"
else
  fail "HTTP/2 POST echo differs or failed"
fi

if curl --http2-prior-knowledge -sS --max-time 10 -o "$work/h2-curl" "http://127.0.0.1:$p2/mid.bin" \
  && cmp -s "$work/h2-curl" "$work/www/mid.bin"; then
  pass "HTTP/2 GET mid.bin (curl, prior knowledge)"
else
  fail "HTTP/2 GET mid.bin with curl differs or failed"
fi
# An HTTP/1.1 request that upgrades to h2c.
if nghttp -u -t 10 "http://127.0.0.1:$p4/mid.bin" >"$work/h2-upgrade" 2>>"$work/nghttp.err" \
  && cmp -s "$work/h2-upgrade" "$work/www/mid.bin"; then
  pass "HTTP/1.1 upgrade to h2c, GET mid.bin"
else
  fail "h2c upgrade GET differs or failed ($(tail -c 300 "$work/nghttp.err") $(cat "$work/app.log"))"
fi

# HTTP/1.1 request bodies, echoed: by Content-Length, chunked, and after a 100 Continue.
post_case() { # name, curl options...
  local name=$1
  shift
  if curl --http1.1 -sS --max-time 10 "$@" --data-binary "@$work/www/big.bin" -o "$work/post-out" "http://127.0.0.1:$p4/echo" \
    && cmp -s "$work/post-out" "$work/www/big.bin"; then
    pass "HTTP/1.1 POST echoed ($name)"
  else
    fail "HTTP/1.1 POST echo ($name) differs or failed"
  fi
}
post_case "Content-Length" -H 'Expect:'
post_case "chunked" -H 'Expect:' -H 'Transfer-Encoding: chunked'
post_case "100 Continue" -H 'Expect: 100-continue'

# Bytes that are no HTTP pass unchanged both ways, the half-close included.
if python3 - "$p3" "$work/www/mid.bin" <<'PY'
import socket, sys
payload = b"hello\n" + open(sys.argv[2], "rb").read()
c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
c.sendall(payload)
c.shutdown(socket.SHUT_WR)
got = b""
while True:
    data = c.recv(65536)
    if not data:
        break
    got += data
sys.exit(0 if got == payload else 1)
PY
then
  pass "non-HTTP bytes echoed unchanged"
else
  fail "non-HTTP bytes changed or lost"
fi

# Connections still open when the proxies stop: one whose request head is incomplete (detected,
# so the module handles it from then on) and one whose detection still holds the start of the
# HTTP/2 preface. Their module objects must be released at the stop as well.
detected_before=$(grep -c 'HTTP1 detected' "$work/http1.err" || true)
exec 7<>"/dev/tcp/127.0.0.1/$p1"
printf 'GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n' >&7
exec 8<>"/dev/tcp/127.0.0.1/$p3"
printf 'PRI * HT' >&8
for i in $(seq 50); do
  [ "$(grep -c 'HTTP1 detected' "$work/http1.err" || true)" -gt "$detected_before" ] && break
  sleep 0.1
done
sleep 0.2

# Stop the proxies: each must exit on its own with every module object released.
for name in http1 http2 raw app; do
  kill -TERM "${proxy_pid[$name]}"
  if wait "${proxy_pid[$name]}"; then :; else fail "proxy $name exited with $?"; fi
done

exec 7>&- 8>&-

grep -q 'HTTP1 detected' "$work/http1.err" && pass "proxy traced HTTP1 detected" || fail "no 'HTTP1 detected' trace"
grep -q 'HTTP2 detected' "$work/http2.err" && pass "proxy traced HTTP2 detected" || fail "no 'HTTP2 detected' trace"
grep -q 'HTTP1 detected' "$work/app.err" && pass "upgrade and POST connections traced HTTP1 detected" \
  || fail "no 'HTTP1 detected' trace for the upgrade and POST connections"
if grep -q 'detected' "$work/raw.err"; then fail "the raw connection was taken for HTTP"; else pass "raw connection not detected"; fi
# Each proxy lists its connections as "client  protocol  client->server N B (sent N)  ...".
list_ok() { # name, protocol: every connection of that proxy is listed with that protocol
  local lines
  lines=$(grep -Ev '^(tp_proxy:|flow |error statistics: |web statistics: )' "$work/$1.out" || true)
  [ -n "$lines" ] && ! grep -Eqv "^127\.0\.0\.1:[0-9]+ +$2 " <<<"$lines"
}
list_ok http1 HTTP1 && pass "every HTTP/1 connection listed as HTTP1" || fail "HTTP/1 proxy's list: $(cat "$work/http1.out")"
list_ok http2 HTTP2 && pass "every HTTP/2 connection listed as HTTP2" || fail "HTTP/2 proxy's list: $(cat "$work/http2.out")"
list_ok app "HTTP[12]" && grep -Eq "^127\.0\.0\.1:[0-9]+ +HTTP2 " "$work/app.out" && pass "the POST connections listed as HTTP1, the upgraded one as HTTP2" || fail "app proxy's list: $(cat "$work/app.out")"
raw_size=$((6 + $(stat -c %s "$work/www/mid.bin")))
if list_ok raw none && grep -q "client->server $raw_size B (sent $raw_size)  server->client $raw_size B (sent $raw_size)" "$work/raw.out"; then
  pass "raw connection listed as none with its byte counts"
else
  fail "raw proxy's list: $(cat "$work/raw.out")"
fi
for name in http1 http2 raw app; do
  if grep -q 'still alive' "$work/$name.err" || ! grep -q 'tp_proxy: stopped' "$work/$name.out"; then
    fail "proxy $name did not stop cleanly"
  fi
  if grep -Eq 'runtime error|AddressSanitizer|LeakSanitizer|ThreadSanitizer' "$work/$name.err"; then
    fail "proxy $name: sanitizer report"
  fi
done

if [ "$failures" -ne 0 ]; then
  for name in http1 http2 raw app; do
    echo "---- $name proxy: stdout"; cat "$work/$name.out"
    echo "---- $name proxy: stderr (last 40 lines)"; tail -n 40 "$work/$name.err"
  done
  echo "e2e: $failures check(s) failed"
  exit 1
fi
echo "e2e: all checks passed"
