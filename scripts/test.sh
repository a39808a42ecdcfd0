#!/usr/bin/env bash
# Installs what is missing, builds the client twice (plain and with address and
# undefined-behaviour sanitizers) and runs the whole test suite against both;
# then builds the test programs without the web engine with the thread
# sanitizer and runs them; then cross-compiles the OS layer and common for
# Windows and runs their tests under Wine; last the fuzz targets, built with
# clang alone, each for a bounded time.
#
# The plain build comes first. The other four build one after the other
# behind the tests, at the lowest priority, so that they take only the time
# the tests leave idle (the end-to-end tests run one at a time and mostly
# wait); each build's tests start once it is done.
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

logs="$root/build-logs"
rm -rf "$logs"
mkdir -p "$logs"

# One later build, its output kept for later; a line "<folder> <status>" on
# stdout when it ends.
build_behind() {
  local folder="$1" status=0
  timed bash scripts/build.sh "$@" >"$logs/$folder.log" 2>&1 || status=$?
  echo "$folder $status"
  return "$status"
}

# The later builds, in order, at idle priority (they get a core only when
# nothing else wants it); the first that fails ends the row.
later_builds() {
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
  build_behind build-asan -DQM_SANITIZE=ON &&
    build_behind build-tsan -DQM_SANITIZE_THREAD=ON -- \
      test_common test_os test_framework test_shell test_config test_file_viewer test_capture test_overlay &&
    # The fuzz targets alone, with clang's libFuzzer and the same sanitizers.
    build_behind build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQM_FUZZ=ON -DQM_SANITIZE=ON -- \
      fuzz_event_lines fuzz_capture_requests &&
    build_behind build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -- test_common test_os qm_test_child
  return 0
}

# Waits for the named build (the next to end) and shows its output; fails the
# run if it failed. The bound is the whole run's.
wait_for_build() {
  local folder status
  if ! read -r -t 5400 folder status <&"$builds" || [ "$folder" != "$1" ]; then
    echo "== $1: the build never ended" >&2
    exit 1
  fi
  echo "== $1 (built behind the tests)"
  cat "$logs/$1.log"
  if [ "$status" -ne 0 ]; then
    echo "test suite FAILED: $1 did not build" >&2
    exit 1
  fi
}

timed bash scripts/install-deps.sh
timed bash scripts/build.sh build
exec {builds}< <(later_builds)

jobs="$(nproc)"
status=0
echo "== tests (plain build)"
timed ctest --test-dir build --output-on-failure -j"$jobs" || status=1
wait_for_build build-asan
echo "== tests (sanitizer build)"
# Leak checking is on by default; the GTK tests turn it off for the web engine.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  timed ctest --test-dir build-asan --output-on-failure -j"$jobs" || status=1
wait_for_build build-tsan
echo "== tests (thread-sanitizer build, without the web engine)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  timed ctest --test-dir build-tsan --output-on-failure -j"$jobs" || status=1
wait_for_build build-fuzz
wait_for_build build-win32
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
