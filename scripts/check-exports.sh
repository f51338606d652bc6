#!/usr/bin/env bash
# The module exports its three entry points and nothing else.
set -euo pipefail
lib=$1
allowed='^(uvoCreateObject|uvoCanUnloadModule|uvoModuleVersion)$'
extra=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v -E "$allowed" || true)
if [ -n "$extra" ]; then
  echo "unexpected exported symbols in $lib:" >&2
  echo "$extra" >&2
  exit 1
fi
for name in uvoCreateObject uvoCanUnloadModule uvoModuleVersion; do
  nm -D --defined-only "$lib" | awk '{print $NF}' | grep -qx "$name" || { echo "$lib does not export $name" >&2; exit 1; }
done
echo "exports of $(basename "$lib"): $(nm -D --defined-only "$lib" | awk '{print $NF}' | tr '\n' ' ')"
