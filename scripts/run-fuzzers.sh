#!/usr/bin/env bash
# Runs every libFuzzer target for a short time each, starting from its corpus.
set -euo pipefail
dir=$1; seconds=$2
top=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
count=0
for bin in "$dir"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$top/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  dict=()
  [ -f "$top/fuzz/${name#fuzz_}.dict" ] && dict=(-dict="$top/fuzz/${name#fuzz_}.dict")
  echo "-- $name (${seconds}s)"
  "$bin" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>"$work.log" \
    || { tail -n 60 "$work.log"; exit 1; }
  grep -E 'stat::number_of_executed_units' "$work.log" || true
  rm -rf "$work" "$work.log"
  count=$((count + 1))
done
echo "fuzz targets run: $count"
