#!/usr/bin/env bash
# Cross-builds the Qt-free library and its unit tests for 64-bit Windows with MinGW-w64 and runs
# the tests under Wine.
#   scripts/build-windows.sh [BUILD_DIR]      (default: build-windows/ at the top)
# BUILD_DIR holds GoogleTest built with the same compiler (googletest/, installed to gtest/),
# the Romwell build (romwell/, tests in romwell/bin/romwell_tests.exe) and the Wine prefix
# (wineprefix/). Wine runs quietly and needs no display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
"$root/scripts/ensure-packages.sh" cmake ninja-build g++-mingw-w64-x86-64-posix wine64 \
  googletest

toolchain="$root/cmake/mingw-w64-x86_64.cmake"
werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs="$(nproc)"

# GoogleTest from Debian's sources, built once per build folder with the cross compiler.
gtest="$build/gtest"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "Building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$build/googletest" -j "$jobs" >/dev/null
  cmake --install "$build/googletest" >/dev/null
fi

# Wine: a prefix of its own under the build folder, no debug chatter, no display, and no
# offer to install Mono or Gecko (nothing here needs them).
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wineserver="$(dirname "$wine")/wineserver"
stop_wine() { WINEPREFIX="$WINEPREFIX" "$wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing the Wine prefix"
  "$wine" wineboot --init >"$build/wineboot.log" 2>&1 || {
    cat "$build/wineboot.log" >&2
    exit 1
  }
fi

# -O2 as on Linux, without debug information, which only slows the build here (and GCC 12's
# -O3 warns falsely about std::string copies).
echo "Building the Qt-free library and its unit tests for Windows"
cmake -S "$root" -B "$build/romwell" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DROMWELL_CORE_ONLY=ON -DROMWELL_WERROR="$werror" \
  -DCMAKE_FIND_ROOT_PATH="$gtest" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$build/romwell" -j "$jobs"

# A stand-in for a two-digit COM port: under Wine, COM n is whatever the prefix's
# dosdevices/comN points at. A plain file, so no serial device is ever opened.
standin_com=12
: >"$build/standin-com$standin_com"
ln -sfn "$build/standin-com$standin_com" "$WINEPREFIX/dosdevices/com$standin_com"
rm -f "$WINEPREFIX/dosdevices/com$((standin_com + 1))"
export ROMWELL_TEST_STANDIN_COM="$standin_com"

echo "Running the unit tests under Wine"
# Verbose for the test program's own count of tests; without CTest's bookkeeping lines.
ctest --test-dir "$build/romwell" --verbose --timeout 600 |
  grep -Ev '^(UpdateCTestConfiguration|Internal ctest|Constructing a list|Done constructing|Updating test list|Added 0 tests|Checking test dependency)'
