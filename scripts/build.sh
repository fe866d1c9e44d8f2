#!/usr/bin/env bash
# Installs what the build needs, then configures and builds into the given folder.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
#   ROMWELL_BUILD_TARGETS="romwell romwell-unit" scripts/build.sh ...   only those targets
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/ensure-packages.sh" build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-serialport-dev libgtest-dev
# romwell-hub: Qt HTTP Server (whose CMake package needs Qt WebSockets) and Qt SQL with its
# SQLite and PostgreSQL drivers.
"$root/scripts/ensure-packages.sh" qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite \
  libqt6sql6-psql
# The faces the desktop program chooses its stand-in fonts from (the window tests measure them).
"$root/scripts/ensure-packages.sh" fonts-dejavu-core fonts-dejavu-extra
# What makes the manual pages (help2man) and renders the icon's sizes (rsvg-convert) for
# installing; without them the build leaves both out.
"$root/scripts/ensure-packages.sh" help2man librsvg2-bin
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DROMWELL_WERROR="$werror" "$@" >/dev/null
# ROMWELL_BUILD_TARGETS="a b" builds only those targets (run.sh builds just the programs).
targets=()
for target in ${ROMWELL_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
