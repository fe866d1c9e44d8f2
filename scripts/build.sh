#!/usr/bin/env bash
# Installs what the build needs, then configures and builds into the given folder.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/ensure-packages.sh" build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-serialport-dev libgtest-dev
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DROMWELL_WERROR="$werror" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
