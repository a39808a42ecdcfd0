#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh <program.exe> [arguments...]
# The Wine prefix lies beside the program (or in $QM_WINE_PREFIX), is made on
# first use and set to Windows 10; no display is used.
set -euo pipefail
program="$1"; shift
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver
export WINEPREFIX="${QM_WINE_PREFIX:-$(cd "$(dirname "$program")" && pwd)/wine-prefix}"
export WINEDEBUG=-all
# No Mono or Gecko installers: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$WINEPREFIX/.quillmar-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    # Tests started side by side make the prefix once.
    flock -w 300 9
    if [ ! -e "$WINEPREFIX/.quillmar-ready" ]; then
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1
      timeout 120 "$wine" winecfg -v win10 >/dev/null 2>&1
      timeout 60 "$server" -w
      touch "$WINEPREFIX/.quillmar-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A server kept for a minute spares each program its own start-up.
# Its output goes nowhere: it would keep the caller's pipes open.
"$server" -p60 </dev/null >/dev/null 2>&1 || true  # already running: fine
# Wine's own background programs take over the output handles and outlive the
# program; through a file, the caller's pipes close when the program ends.
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
status=0
timeout 600 "$wine" "$program" "$@" >"$output" 2>&1 </dev/null || status=$?
cat "$output"
exit "$status"
