#!/usr/bin/env bash
# The intercepting proxy under load beside HAProxy, in one run and one table (not part of ctest):
#   bench-proxy.sh [TP_PROXY [MODULE]]        (default: the release build)
# One nginx serves a 1 KiB and a 10 MB file. wrk -t2 fetches them at -c20, -c200 and -c1000
# from nginx directly, through tp_proxy (--filter none and --filter log) and through HAProxy
# (mode http). The proxies get the same cores; nginx and wrk have cores of their own. Each cell
# is the median of ROUNDS runs of DURATION seconds, the targets taken in turn within a round;
# peak memory is the largest resident size a proxy reached during the cell's runs, after a
# warm-up run of each target.
#   ROUNDS=3 DURATION=5 PROXY_CORES=2,3 SERVER_CORES=0,1 CLIENT_CORES=4-7 bench-proxy.sh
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
[ -x "$proxy" ] || { echo "bench-proxy: no proxy program at $proxy" >&2; exit 1; }
[ -f "$module" ] || { echo "bench-proxy: no module at $module" >&2; exit 1; }
for tool in nginx haproxy wrk taskset python3; do
  command -v "$tool" >/dev/null || { echo "bench-proxy: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
# Two sockets a connection for each proxy, and wrk's thousand.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

me=bench-proxy
. "$here/loopback.sh"

mkdir -p "$work/www"
head -c 1024 /dev/urandom > "$work/www/small.bin"
head -c 10485760 /dev/urandom > "$work/www/big.bin"

nginx_port=$(free_port)
none_port=$(free_port)
log_port=$(free_port)
haproxy_port=$(free_port)

user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$work/nginx.conf" <<CONF
$user_line
worker_processes 2;
worker_rlimit_nofile 20000;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/www;
  }
}
CONF
taskset -c "$server_cores" nginx -p "$work" -c "$work/nginx.conf" 2>"$work/nginx.err" &
pids+=($!)
wait_port "$nginx_port"

workers=$(taskset -c "$proxy_cores" nproc)
declare -A proxy_pid
for spec in none log; do
  port_var=${spec}_port
  taskset -c "$proxy_cores" "$proxy" --listen "${!port_var}" --upstream "127.0.0.1:$nginx_port" --module "$module" \
    --workers "$workers" --trace-level 300 --filter "$spec" >"$work/tp-$spec.out" 2>"$work/tp-$spec.err" &
  proxy_pid[tp-$spec]=$!
  pids+=($!)
  wait_proxy "$!" "$work/tp-$spec.out"
done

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
  bind 127.0.0.1:$haproxy_port
  default_backend nginx
backend nginx
  server nginx 127.0.0.1:$nginx_port
CONF
taskset -c "$proxy_cores" haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
proxy_pid[haproxy]=$!
pids+=($!)
wait_port "$haproxy_port"

declare -A port=([direct]=$nginx_port [tp-none]=$none_port [tp-log]=$log_port [haproxy]=$haproxy_port)
targets=(direct tp-none tp-log haproxy)

# One wrk run: "requests/s MB/s errors" on one line.
measure() { # target connections file
  wrk -t2 -c"$2" -d"${duration}s" --timeout 30s "http://127.0.0.1:${port[$1]}/$3" 2>&1 | python3 -c '
import re, sys
text = sys.stdin.read()
rps = re.search(r"Requests/sec:\s+([\d.]+)", text)
tr = re.search(r"Transfer/sec:\s+([\d.]+)([KMG]?B)", text)
scale = {"B": 1 / 2**20, "KB": 1 / 1024, "MB": 1, "GB": 1024}
errors = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", text))
m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errors += int(m.group(1)) if m else 0
print(rps.group(1) if rps else "0", float(tr.group(1)) * scale[tr.group(2)] if tr else 0, errors)'
}

peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
reset_peak() { echo 5 > "/proc/$1/clear_refs" 2>/dev/null || true; }

median() { python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

# Untimed: what a process sets up on its first connections is not what a connection costs.
for target in "${targets[@]}"; do measure "$target" 20 small.bin >/dev/null; done

results=$work/results
: > "$results"
for connections in 20 200 1000; do
  for file in small.bin big.bin; do
    declare -A rps=() mbs=() errs=() peak=()
    for round in $(seq "$rounds"); do
      # The order turns each round so that no target always runs first.
      for i in "${!targets[@]}"; do
        target=${targets[$(( (i + round) % ${#targets[@]} ))]}
        pid=${proxy_pid[$target]:-}
        [ -n "$pid" ] && reset_peak "$pid"
        read -r r m e < <(measure "$target" "$connections" "$file")
        rps[$target]="${rps[$target]:-} $r"
        mbs[$target]="${mbs[$target]:-} $m"
        errs[$target]=$(( ${errs[$target]:-0} + e ))
        if [ -n "$pid" ]; then
          p=$(peak_kib "$pid")
          [ "$p" -gt "${peak[$target]:-0}" ] && peak[$target]=$p
        fi
      done
    done
    for target in "${targets[@]}"; do
      # shellcheck disable=SC2086
      echo "$connections $file $target $(median ${rps[$target]}) $(median ${mbs[$target]}) ${peak[$target]:--} ${errs[$target]}" >> "$results"
    done
  done
done

python3 - "$results" "$rounds" "$duration" "$proxy_cores" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
print(f"wrk -t2, median of {sys.argv[2]} runs of {sys.argv[3]} s; proxies on cores {sys.argv[4]}; peak memory = largest VmHWM")
print()
print("| conns | file | target | requests/s | MB/s | peak MiB | errors | vs HAProxy |")
print("|---:|---|---|---:|---:|---:|---:|---|")
cells = {}
for c, f, t, r, m, p, e in rows:
    cells[(c, f, t)] = (float(r), float(m), None if p == "-" else int(p) / 1024, int(e))
for (c, f, t), (r, m, p, e) in cells.items():
    h = cells[(c, f, "haproxy")]
    vs = ""
    # The goals: at least HAProxy's requests/s (1 KiB) and throughput (10 MB), at most twice its memory.
    if t.startswith("tp-"):
        small = f == "small.bin"
        mine, theirs = (r, h[0]) if small else (m, h[1])
        if theirs and h[2]:
            vs = f"{'req/s' if small else 'MB/s'} {mine / theirs:.2f}x, memory {p / h[2]:.2f}x"
    size = "1 KiB" if f == "small.bin" else "10 MB"
    print(f"| {c} | {size} | {t} | {r:,.0f} | {m:,.1f} | {'-' if p is None else f'{p:.1f}'} | {e} | {vs} |")
PY
