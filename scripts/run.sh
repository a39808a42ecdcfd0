#!/usr/bin/env bash
# Installs what is missing, builds and starts the client. Without a display it
# runs under Xvfb with a window manager, saves a screenshot after a few seconds,
# prints its path and then ends the client in order.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh build -DQM_BUILD_TESTS=OFF

client="$root/build/quillmar"
if [ -n "${DISPLAY:-}" ]; then
  exec "$client" "$@"
fi

work="$(mktemp -d /tmp/quillmar-run.XXXXXX)"
display=":$(( 90 + RANDOM % 400 ))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do
  DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
export DISPLAY="$display"
openbox >"$work/openbox.log" 2>&1 &

shot="$work/screenshot.png"
rc=0
dbus-run-session -- bash -c '
  "$1" >"$2/client.log" 2>&1 &
  client=$!
  sleep 6
  import -window root "$3"
  kill -TERM "$client"
  for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$client" 2>/dev/null; then
    echo "client did not end within 10 s" >&2
    kill -KILL "$client"
  fi
  wait "$client"
' _ "$client" "$work" "$shot" || rc=$?
echo "client log: $work/client.log"
echo "screenshot: $shot"
exit "$rc"
