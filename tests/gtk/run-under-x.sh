#!/bin/sh
# Runs a GTK test program under an X server and a session bus of its own, with
# a throwaway home, so that runs never share a display, dconf or site data.
#
# Xvfb picks a free display number itself (-displayfd): xvfb-run -a guesses one
# from lock files, and parallel runs then race for the same number.
#
# QM_TEST_SCREEN sets the screen (default 1920x1080x24); QM_TEST_WM=openbox runs
# that window manager on it.
set -eu

case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;  # listing the tests needs no display
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qm-gtk-test.XXXXXX")
xvfb=""
wm=""
cleanup() {
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  # The web engine's child processes end a moment after the test program and
  # may still be writing site data; a failed clean-up is no failed test.
  tries=0
  until rm -rf "$scratch" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 20 ] || { echo "could not remove $scratch" >&2; break; }
    sleep 0.1
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime"
chmod 700 "$scratch/runtime"

# One cookie for whatever display number the server takes (family wild, no number).
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
  xauth -q -f "$scratch/xauth" nmerge -
Xvfb -displayfd 3 -screen 0 "${QM_TEST_SCREEN:-1920x1080x24}" -nolisten tcp -auth "$scratch/xauth" \
  3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
tries=0
while [ ! -s "$scratch/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done

export DISPLAY=":$(cat "$scratch/display")" XAUTHORITY="$scratch/xauth"

export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
# GTK, fontconfig and JavaScriptCore keep process-lifetime allocations that
# LeakSanitizer reports as leaks; none of them comes from our code.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

case "${QM_TEST_WM:-}" in
  "") ;;
  openbox)
    openbox --sm-disable >"$scratch/wm.log" 2>&1 &
    wm=$!
    tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
      tries=$((tries + 1))
      if [ "$tries" -gt 100 ] || ! kill -0 "$wm" 2>/dev/null; then
        echo "openbox did not start:" >&2
        cat "$scratch/wm.log" >&2
        exit 1
      fi
      sleep 0.1
    done
    ;;
  *) echo "unknown window manager: $QM_TEST_WM" >&2; exit 1 ;;
esac

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
