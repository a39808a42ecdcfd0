#!/usr/bin/env bash
# Installs what is missing, builds the client twice (plain and with address and
# undefined-behaviour sanitizers) and runs the whole test suite against both;
# then builds the test programs without the web engine with the thread
# sanitizer and runs them; then cross-compiles the OS layer and common for
# Windows and runs their tests under Wine; last the fuzz targets, built with
# clang alone, each for a bounded time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Each step says how long it took, so that a slow machine shows where.
timed() {
  local started=$SECONDS status=0
  "$@" || status=$?
  echo "== $* took $((SECONDS - started)) s"
  return "$status"
}

timed bash scripts/install-deps.sh
timed bash scripts/build.sh build
timed bash scripts/build.sh build-asan -DQM_SANITIZE=ON
timed bash scripts/build.sh build-tsan -DQM_SANITIZE_THREAD=ON -- \
  test_common test_os test_framework test_shell test_config test_file_viewer test_capture test_overlay
# The fuzz targets alone, with clang's libFuzzer and the same sanitizers.
timed bash scripts/build.sh build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON -DQM_SANITIZE=ON -- \
  fuzz_event_lines fuzz_capture_requests
timed bash scripts/build.sh build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -- \
  test_common test_os qm_test_child

jobs="$(nproc)"
status=0
echo "== tests (plain build)"
timed ctest --test-dir build --output-on-failure -j"$jobs" || status=1
echo "== tests (sanitizer build)"
# Leak checking is on by default; the GTK tests turn it off for the web engine.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  timed ctest --test-dir build-asan --output-on-failure -j"$jobs" || status=1
echo "== tests (thread-sanitizer build, without the web engine)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  timed ctest --test-dir build-tsan --output-on-failure -j"$jobs" || status=1
echo "== tests (Windows build, under Wine)"
timed ctest --test-dir build-win32 --output-on-failure -j"$jobs" || status=1
# The Wine server of the test prefix would linger for a minute.
WINEPREFIX="$root/build-win32/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true

echo "== fuzz targets, each for a bounded time"
timed ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz || status=1

if [ "$status" -ne 0 ]; then
  echo "test suite FAILED" >&2
else
  echo "test suite passed"
fi
exit "$status"
