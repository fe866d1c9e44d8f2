#!/usr/bin/env bash
# Cross-builds Romwell for 64-bit Windows with MinGW-w64 and runs it under Wine.
#   scripts/build-windows.sh [BUILD_DIR]      (default: build-windows/ at the top)
#
# With Qt for MinGW (the prebuilt archive in ../shared/qt6-mingw64/ beside the checkout, or
# ROMWELL_QT_MINGW_ARCHIVE naming such an archive, or ROMWELL_QT_MINGW naming an unpacked Qt for
# MinGW): romwell.exe, romwell-run.exe, the unit tests and the port adapters' tests that need no
# pseudo-terminal, linked against the shared C++ runtime that Qt uses; those tests under Wine;
# scripts/wine-tests.sh against romwell-unit
# (ROMWELL_UNIT, else build/bin/romwell-unit, built when missing); the zip of
# scripts/package-windows.sh, unpacked into a fresh Wine prefix for --version and one upload; its
# installer in a prefix of its own (scripts/msi-tests.sh).
# Without it: the Qt-free library and its unit tests only, linked statically, as before.
#
# BUILD_DIR holds GoogleTest built with the same compiler (googletest/, installed to gtest/),
# the unpacked Qt (qt6-mingw64/, unpacked once per archive), the Romwell build (romwell/, or
# core/ without Qt), the Wine prefix (wineprefix/) and the zip. Wine runs quietly; the windowed
# test runs on a virtual display (Xvfb).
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
started=$SECONDS
# ROMWELL_STEP_TIMES=FILE (as .ci/run sets it): each step's seconds and name appended to FILE.
step_started=$SECONDS
step() {
  if [ -n "${ROMWELL_STEP_TIMES:-}" ]; then
    printf '%s\t%s\n' $((SECONDS - step_started)) "Windows: $1" >>"$ROMWELL_STEP_TIMES"
  fi
  step_started=$SECONDS
}

# --- Qt for MinGW ----------------------------------------------------------------------------
qt=
archive="${ROMWELL_QT_MINGW_ARCHIVE:-$root/../shared/qt6-mingw64/qt6.4.2-mingw64.tar.xz}"
if [ -n "${ROMWELL_QT_MINGW:-}" ]; then
  qt="$(cd "$ROMWELL_QT_MINGW" && pwd)"
elif [ -f "$archive" ]; then
  # Unpacked once per archive: the stamp holds the archive's checksum.
  sum="$(sha256sum "$archive" | cut -d' ' -f1)"
  if [ "$(cat "$build/qt6-mingw64.stamp" 2>/dev/null)" != "$sum" ]; then
    echo "Unpacking Qt for MinGW from $archive"
    rm -rf "$build/qt6-mingw64" "$build/qt6-mingw64.stamp"
    tar -C "$build" -xJf "$archive"
    echo "$sum" >"$build/qt6-mingw64.stamp"
  fi
  qt="$build/qt6-mingw64"
else
  echo "No Qt for MinGW ($archive is missing, ROMWELL_QT_MINGW unset):"
  echo "building and testing only the Qt-free library for Windows."
fi
if [ -n "$qt" ]; then
  # Its host tools (moc, rcc, uic) are this machine's Qt of the same version.
  "$root/scripts/ensure-packages.sh" qt6-base-dev qt6-base-dev-tools qt6-serialport-dev \
    xvfb openbox xdotool imagemagick ser2net zip unzip
fi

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
stop_wine() {
  WINEPREFIX="$build/wineprefix" "$wineserver" -k 2>/dev/null || true
  WINEPREFIX="$build/fresh-prefix" "$wineserver" -k 2>/dev/null || true
}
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
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
  -DROMWELL_WERROR="$werror" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine")
if [ -n "$qt" ]; then
  echo "Building romwell.exe, romwell-run.exe, romwell-station.exe and the unit and port tests for Windows (Qt for MinGW)"
  romwell="$build/romwell"
  cmake -S "$root" -B "$romwell" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" -DROMWELL_MINGW_SHARED_RUNTIME=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_FIND_ROOT_PATH="$gtest" >/dev/null
  cmake --build "$romwell" -j "$jobs" --target romwell romwell-run romwell-station romwell_tests \
    romwell_console_tests romwell_port_tests
  # Beside the programs, what they load: Qt's DLLs and plugins and the compiler's runtime.
  bin="$romwell/bin"
  mkdir -p "$bin/platforms" "$bin/styles"
  for module in Core Gui Widgets Network SerialPort; do
    cp -u "$qt/bin/Qt6$module.dll" "$bin/"
  done
  cp -u "$qt/plugins/platforms/qwindows.dll" "$bin/platforms/"
  cp -u "$qt/plugins/styles/qwindowsvistastyle.dll" "$bin/styles/"
  cp -u /usr/lib/gcc/x86_64-w64-mingw32/12-posix/{libstdc++-6.dll,libgcc_s_seh-1.dll} \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$bin/"
else
  echo "Building the Qt-free library and its unit tests for Windows"
  romwell="$build/core"
  cmake -S "$root" -B "$romwell" "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DROMWELL_CORE_ONLY=ON -DCMAKE_FIND_ROOT_PATH="$gtest" >/dev/null
  cmake --build "$romwell" -j "$jobs"
fi
echo "Built in $((SECONDS - started)) s"
step "the cross build (Qt unpacked, GoogleTest, the programs and the test programs)"

# A stand-in for a COM port above 9: under Wine, COM n is whatever the prefix's dosdevices/comN
# points at. A plain file, so no serial device is ever opened. Above 256, the highest number
# Wine's port map (HKLM\Software\Wine\Ports, which the Wine tests below fill) manages: the map
# is applied at each start of the Wine server and would replace a link below it, and a number
# below it left free is one Wine may give to /dev/ttyS0. The number after it names nothing.
standin_com=300
: >"$build/standin-com$standin_com"
ln -sfn "$build/standin-com$standin_com" "$WINEPREFIX/dosdevices/com$standin_com"
rm -f "$WINEPREFIX/dosdevices/com$((standin_com + 1))"
export ROMWELL_TEST_STANDIN_COM="$standin_com"

echo "Running the tests under Wine"
# Verbose for the test program's own count of tests; without CTest's bookkeeping lines.
ctest --test-dir "$romwell" --verbose --timeout 600 |
  grep -Ev '^(UpdateCTestConfiguration|Internal ctest|Constructing a list|Done constructing|Updating test list|Added 0 tests|Checking test dependency)'
step "the test programs under Wine"
[ -n "$qt" ] || exit 0

# --- the programs against the virtual unit -----------------------------------------------------
unit="${ROMWELL_UNIT:-$root/build/bin/romwell-unit}"
if [ ! -x "$unit" ]; then
  echo "Building romwell-unit (Linux) for the tests under Wine"
  ROMWELL_BUILD_TARGETS="romwell-unit" "$root/scripts/build.sh" "$build/linux"
  unit="$build/linux/bin/romwell-unit"
fi
"$root/scripts/wine-tests.sh" "$bin" "$unit" "$WINEPREFIX"
step "the programs under Wine against romwell-unit (scripts/wine-tests.sh)"

# --- the zip, from a fresh prefix ---------------------------------------------------------------
echo "Packaging"
zip_file="$("$root/scripts/package-windows.sh" "$bin" "$qt" "$build")"
echo "Made $zip_file ($(du -h "$zip_file" | cut -f1))"
fresh="$build/fresh"
rm -rf "$fresh" "$build/fresh-prefix"
mkdir -p "$fresh"
unzip -q "$zip_file" -d "$fresh"
unpacked="$(echo "$fresh"/romwell-*-windows-x64)"
WINEPREFIX="$build/fresh-prefix" ROMWELL_WINE_TESTS="version upload" \
  "$root/scripts/wine-tests.sh" "$unpacked" "$unit" "$build/fresh-prefix"
step "the zip, and its programs from a fresh Wine prefix"

# --- the installer, in a prefix of its own: installed, run, replaced by a newer one, removed ---
msi_file="${zip_file%.zip}.msi"
newer_version="$(basename "$msi_file" | sed 's/^romwell-\(.*\)-windows-x64\.msi$/\1/').1"
ROMWELL_PACKAGE_VERSION="$newer_version" "$root/scripts/package-windows.sh" "$bin" "$qt" \
  "$build/newer-package" >/dev/null
"$root/scripts/msi-tests.sh" "$msi_file" "$build/newer-package/romwell-$newer_version-windows-x64.msi" \
  "$unit" "$build/msi"
step "the installer: installed, run, replaced by a newer one, removed"
echo "Windows step done in $((SECONDS - started)) s"
