#!/usr/bin/env bash
# HTTP/2 through the intercepting proxy beside nghttpx and HAProxy, in one run and one table (not
# part of ctest):
#   bench-http2-proxy.sh [TP_PROXY [MODULE]]        (default: the release build)
# nghttpd serves a 1 KiB and a 1 MiB file over h2c. h2load -c20 -m10 -t2 fetches them from
# nghttpd directly, through tp_proxy --filter none, through nghttpx (h2c on both ends) and
# through HAProxy in HTTP/2 mode (h2 on both ends). The proxies get the same cores; nghttpd and
# h2load have cores of their own. Each cell is the median of ROUNDS runs of DURATION seconds,
# the setups taken in turn within a round, after one warm-up run of each.
#   ROUNDS=3 DURATION=5 PROXY_CORES=2,3 SERVER_CORES=0,1 CLIENT_CORES=4-7 bench-http2-proxy.sh
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

here=$(cd "$(dirname "$0")" && pwd)
proxy=${1:-$here/../build/release/testhost/proxy/tp_proxy}
module=${2:-$here/../build/release/module/libhttp_pipeline.so}
rounds=${ROUNDS:-3}
duration=${DURATION:-5}
proxy_cores=${PROXY_CORES:-2,3}
server_cores=${SERVER_CORES:-0,1}
client_cores=${CLIENT_CORES:-4-7}
[ -x "$proxy" ] || { echo "bench-http2-proxy: no proxy program at $proxy" >&2; exit 1; }
[ -f "$module" ] || { echo "bench-http2-proxy: no module at $module" >&2; exit 1; }
for tool in nghttpd nghttpx h2load haproxy taskset python3; do
  command -v "$tool" >/dev/null || { echo "bench-http2-proxy: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

me=bench-http2-proxy
. "$here/loopback.sh"

mkdir -p "$work/www"
head -c 1024 /dev/urandom > "$work/www/small.bin"
head -c 1048576 /dev/urandom > "$work/www/big.bin"

server_port=$(free_port)
tp_port=$(free_port)
nghttpx_port=$(free_port)
haproxy_port=$(free_port)
server_workers=$(taskset -c "$server_cores" nproc)
workers=$(taskset -c "$proxy_cores" nproc)

taskset -c "$server_cores" nghttpd --no-tls -n "$server_workers" -d "$work/www" "$server_port" >"$work/nghttpd.log" 2>&1 &
pids+=($!)
wait_port "$server_port"

taskset -c "$proxy_cores" "$proxy" --listen "$tp_port" --upstream "127.0.0.1:$server_port" --module "$module" \
  --workers "$workers" --trace-level 300 --filter none >"$work/tp.out" 2>"$work/tp.err" &
pids+=($!)
wait_proxy "$!" "$work/tp.out"

taskset -c "$proxy_cores" nghttpx --frontend="127.0.0.1,$nghttpx_port;no-tls" \
  --backend="127.0.0.1,$server_port;;proto=h2" --workers="$workers" --log-level=ERROR \
  --errorlog-file="$work/nghttpx.err" --pid-file="$work/nghttpx.pid" --no-ocsp \
  --backend-connections-per-host=8 --conf=/dev/null >"$work/nghttpx.log" 2>&1 &
pids+=($!)
wait_port "$nghttpx_port"

cat > "$work/haproxy.cfg" <<CONF
global
  nbthread $workers
  maxconn 8000
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
frontend bench
  bind 127.0.0.1:$haproxy_port proto h2
  default_backend nghttpd
backend nghttpd
  server nghttpd 127.0.0.1:$server_port proto h2
CONF
taskset -c "$proxy_cores" haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)
wait_port "$haproxy_port"

declare -A port=([direct]=$server_port [tp_proxy]=$tp_port [nghttpx]=$nghttpx_port [haproxy]=$haproxy_port)
targets=(direct tp_proxy nghttpx haproxy)

# One h2load run: "requests/s MB/s failed" on one line.
measure() { # target file
  taskset -c "$client_cores" h2load -c20 -m10 -t2 -D "$duration" "http://127.0.0.1:${port[$1]}/$2" 2>&1 | python3 -c '
import re, sys
text = sys.stdin.read()
m = re.search(r"finished in [^,]+, ([\d.]+) req/s, ([\d.]+)([KMG]?B)/s", text)
scale = {"B": 1 / 2**20, "KB": 1 / 1024, "MB": 1, "GB": 1024}
r = re.search(r"requests: \d+ total, \d+ started, \d+ done, \d+ succeeded, (\d+) failed, (\d+) errored", text)
s = re.search(r"status codes: \d+ 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", text)
bad = (int(r.group(1)) + int(r.group(2)) if r else 1) + (sum(int(g) for g in s.groups()) if s else 0)
print(m.group(1) if m else "0", float(m.group(2)) * scale[m.group(3)] if m else 0, bad)'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for file in small.bin big.bin; do
  for t in "${targets[@]}"; do measure "$t" "$file" >/dev/null; done
done
declare -A rps mbs bad
for file in small.bin big.bin; do
  for ((round = 0; round < rounds; round++)); do
    # The order turns each round, so that no setup always runs first.
    for ((i = 0; i < ${#targets[@]}; i++)); do
      t=${targets[$(((i + round) % ${#targets[@]}))]}
      read -r r m e < <(measure "$t" "$file")
      rps[$t,$file]+="$r "
      mbs[$t,$file]+="$m "
      bad[$t,$file]=$((${bad[$t,$file]:-0} + e))
    done
  done
done

printf '%-10s %14s %12s %14s %12s\n' setup "1 KiB req/s" failed "1 MiB MB/s" failed
for t in "${targets[@]}"; do
  small=$(tr ' ' '\n' <<<"${rps[$t,small.bin]}" | sed '/^$/d' | median)
  big=$(tr ' ' '\n' <<<"${mbs[$t,big.bin]}" | sed '/^$/d' | median)
  printf '%-10s %14.0f %12s %14.1f %12s\n' "$t" "$small" "${bad[$t,small.bin]}" "$big" "${bad[$t,big.bin]}"
done
echo "(medians of $rounds alternating runs of ${duration}s; h2load -c20 -m10 -t2 on cores $client_cores;" \
  "nghttpd on $server_cores; proxies on $proxy_cores with $workers workers)"
