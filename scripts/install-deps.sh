#!/usr/bin/env bash
# Installs the Debian packages that the build, the client and the tests need.
# Does nothing when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libbrotli-dev libssl-dev libboost-url1.81-dev
  libgtest-dev libgmock-dev
  libayatana-appindicator3-dev
  xvfb xauth openbox x11-utils xdotool imagemagick dbus dbus-x11 iproute2 openssl
  libpulse-dev pulseaudio pulseaudio-utils
  fonts-dejavu-core nodejs node-ws
  clang libclang-rt-dev
  g++-mingw-w64-x86-64-posix wine64
  ccache mold
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node may come from outside Debian's packages on some machines
if command -v node >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [ "$p" = nodejs ] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  # LC_ALL past sudo as well, which may drop it and set root's own LANG.
  apt_get=(env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get)
  [ "$(id -u)" -eq 0 ] || apt_get=(sudo "${apt_get[@]}")
  # shellcheck source=package-lock.sh
  source "$(dirname "$0")/package-lock.sh"
  waiting_for_package_lock "${apt_get[@]}" update
  waiting_for_package_lock "${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"
fi
