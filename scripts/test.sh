#!/usr/bin/env bash
# Configures and builds every configuration (plain, sanitizers, fuzzers) and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${TP_JOBS:-$(nproc)}  # TP_JOBS limits the build and test parallelism on a shared machine

build() { # name, extra cmake arguments...
  local dir="$top/build/$1"; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
build sanitize -DCMAKE_BUILD_TYPE=Debug -DTP_SANITIZE=ON
# ThreadSanitizer only for the suites that race threads against each other (one per line).
tsan_suites=(
  test_filters_manager
  test_pipeline
  test_telemetry
  test_auth_failure_counter
  test_session_threads
  test_message_sessions
  test_e2e
  test_filters
  test_http1_sessions
  test_http2_sessions
  test_http1_processor
)
cmake -S "$top" -B "$top/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTP_TSAN=ON >/dev/null
cmake --build "$top/build/tsan" -j "$jobs" --target "${tsan_suites[@]}"
# The proxy and the module as well: HTTP/1 end to end, filters resuming from worker threads.
cmake --build "$top/build/tsan" -j "$jobs" --target tp_proxy http_pipeline
build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTP_FUZZ=ON

"$top/scripts/check-exports.sh" "$top/build/release/module/libhttp_pipeline.so"

echo "== tests (release)"
ctest --test-dir "$top/build/release" -j "$jobs" --output-on-failure
echo "== tests (address and undefined-behaviour sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$top/build/sanitize" -j "$jobs" --output-on-failure
echo "== tests (thread sanitizer)"
for suite in "${tsan_suites[@]}"; do
  TSAN_OPTIONS=halt_on_error=1 "$top/build/tsan/tests/$suite" --gtest_brief=1
done
TSAN_OPTIONS=halt_on_error=1 "$top/scripts/e2e-http1.sh" "$top/build/tsan/testhost/proxy/tp_proxy" \
  "$top/build/tsan/module/libhttp_pipeline.so"
echo "== fuzzers"
"$top/scripts/run-fuzzers.sh" "$top/build/fuzz" "${FUZZ_SECONDS:-20}"
