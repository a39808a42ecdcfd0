#!/usr/bin/env bash
# Configures and builds one build folder: build.sh <folder> [cmake options...] [-- targets...]
# Without targets it builds everything.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$1"; shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift
targets=()
for target in "$@"; do targets+=(--target "$target"); done
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# ccache where the machine has it: a later build on the same machine reuses
# what an earlier one compiled, from any clone (paths below the clone are
# hashed relative to it).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  cache="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;ccache"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$cache" -DCMAKE_CXX_COMPILER_LAUNCHER="$cache")
fi
cmake -S "$root" -B "$root/$folder" "${generator[@]}" "${launcher[@]+"${launcher[@]}"}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]+"${options[@]}"}" >/dev/null
cmake --build "$root/$folder" -j"$(nproc)" "${targets[@]+"${targets[@]}"}"
