#!/usr/bin/env bash
# HTTP/2 conformance through the proxy: the conformance tester h2spec (MIT licence in
# tests/tools/h2spec/LICENSE, a copy in tests/tools/h2spec; its path in H2SPEC) runs against nghttpd directly and through
# tp_proxy in front of it, plain and strict (-S). Fails on any case that passes directly but
# not through the proxy, and prints both counts.
#   H2SPEC=/path/to/h2spec h2-conformance.sh PATH/TO/tp_proxy PATH/TO/libhttp_pipeline.so
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"

proxy=${1:?usage: h2-conformance.sh TP_PROXY MODULE}
module=${2:?usage: h2-conformance.sh TP_PROXY MODULE}
tester=${H2SPEC:-}
if [ -z "$tester" ] || [ ! -x "$tester" ]; then
  echo "h2-conformance: no HTTP/2 conformance tester: set H2SPEC to the h2spec program (now '${tester}')" >&2
  exit 1
fi
[ -x "$proxy" ] || { echo "h2-conformance: no proxy program at $proxy" >&2; exit 1; }
[ -f "$module" ] || { echo "h2-conformance: no module at $module" >&2; exit 1; }
command -v nghttpd >/dev/null || { echo "h2-conformance: nghttpd is missing (scripts/setup.sh installs it)" >&2; exit 1; }

me=h2-conformance
. "$(dirname "$0")/loopback.sh"

mkdir -p "$work/www"
printf 'conformance\n' > "$work/www/index.html"
server_port=$(free_port)
proxy_port=$(free_port)
nghttpd --no-tls -d "$work/www" "$server_port" >"$work/nghttpd.log" 2>&1 &
pids+=($!)
wait_port "$server_port"
"$proxy" --listen "$proxy_port" --upstream "127.0.0.1:$server_port" --module "$module" --trace-level 300 \
  >"$work/proxy.out" 2>"$work/proxy.err" &
proxy_pid=$!
pids+=($proxy_pid)
wait_proxy "$proxy_pid" "$work/proxy.out"

# One line per case ("section/number<TAB>passed|failed") from a JUnit report.
cases() {
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
for suite in ET.parse(sys.argv[1]).getroot().iter("testsuite"):
    for number, case in enumerate(suite.iter("testcase"), 1):
        bad = case.find("failure") is not None or case.find("error") is not None
        skipped = case.find("skipped") is not None
        print("%s/%d\t%s\t%s" % (case.get("package"), number, "skipped" if skipped else "failed" if bad else "passed",
                                 case.get("classname")))
PY
}

status=0
for mode in plain strict; do
  flags=()
  [ "$mode" = strict ] && flags=(-S)
  for target in direct proxy; do
    port=$server_port
    [ "$target" = proxy ] && port=$proxy_port
    "$tester" "${flags[@]}" -h 127.0.0.1 -p "$port" -o 3 -j "$work/$mode-$target.xml" >"$work/$mode-$target.txt" 2>&1 || true
    if [ ! -s "$work/$mode-$target.xml" ]; then
      echo "h2-conformance: the tester wrote no report against $target ($mode):"
      tail -n 20 "$work/$mode-$target.txt"
      status=1
      continue
    fi
    cases "$work/$mode-$target.xml" >"$work/$mode-$target.cases"
    echo "$mode, $target: $(grep -c $'\tpassed\t' "$work/$mode-$target.cases" || true) of $(wc -l <"$work/$mode-$target.cases") passed"
  done
  [ -s "$work/$mode-proxy.cases" ] && [ -s "$work/$mode-direct.cases" ] || continue
  regressions=$(join -t $'\t' <(sort "$work/$mode-direct.cases") <(sort "$work/$mode-proxy.cases") \
    | awk -F'\t' '$2 == "passed" && $4 != "passed" {print "  " $1 " " $3}')
  if [ -n "$regressions" ]; then
    echo "h2-conformance: ($mode) passes directly but not through the proxy:"
    echo "$regressions"
    grep -A6 '×' "$work/$mode-proxy.txt" | head -n 60
    status=1
  fi
  failed=$(awk -F'\t' '$2 != "passed" {print "  " $1 " " $3}' "$work/$mode-proxy.cases")
  [ -z "$failed" ] || { echo "($mode) fails through the proxy (directly too):"; echo "$failed"; }
done

kill -TERM "$proxy_pid"
wait "$proxy_pid" || { echo "h2-conformance: the proxy exited with $?"; status=1; }
if grep -q 'still alive' "$work/proxy.err" || ! grep -q 'tp_proxy: stopped' "$work/proxy.out"; then
  echo "h2-conformance: the proxy did not stop cleanly"
  status=1
fi
if grep -Eq 'runtime error|AddressSanitizer|LeakSanitizer|ThreadSanitizer' "$work/proxy.err"; then
  echo "h2-conformance: sanitizer report:"
  grep -E -A20 'runtime error|AddressSanitizer|LeakSanitizer|ThreadSanitizer' "$work/proxy.err" | head -n 40
  status=1
fi
[ "$status" = 0 ] && echo "h2-conformance: nothing that passes directly fails through the proxy"
exit "$status"
