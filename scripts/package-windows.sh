#!/usr/bin/env bash
# Makes the zip and the installer for Windows operators from the cross build of
# scripts/build-windows.sh.
#   scripts/package-windows.sh BIN_DIR QT_DIR [OUT_DIR]
# BIN_DIR holds romwell.exe, romwell-run.exe and romwell-station.exe (build-windows/romwell/bin), QT_DIR the Qt for
# MinGW they were built with (build-windows/qt6-mingw64). Writes
# OUT_DIR/romwell-VERSION-windows-x64.zip and, beside it, romwell-VERSION-windows-x64.msi
# (OUT_DIR defaults to BIN_DIR/../..) and prints the zip's path. Both hold the three programs,
# the Qt and MinGW runtime DLLs, the platform and style plugins, README-windows.txt, the example
# folder and the licence files; the zip also an example LoaderDefault.ini beside romwell.exe (a
# double-click starts it there). The installer (wixl, packaging/windows/romwell.wxs) installs
# into Program Files\Romwell for every user of the machine. Every DLL a program or plugin
# imports is checked to be in the package or part of Windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/ensure-packages.sh" wixl librsvg2-bin imagemagick zip
bin="$(cd "$1" && pwd)"
qt="$(cd "$2" && pwd)"
out="${3:-$bin/../..}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
triple=x86_64-w64-mingw32
gcc_runtime="/usr/lib/gcc/$triple/12-posix"
[ -d "$gcc_runtime" ] || gcc_runtime="$(dirname "$("$triple-g++-posix" -print-libgcc-file-name)")"

version="$(sed -n 's/^project(Romwell VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
# ROMWELL_PACKAGE_VERSION: another version number (the installer's upgrade test makes a newer one).
version="${ROMWELL_PACKAGE_VERSION:-$version}"
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
name="romwell-$version-windows-x64"
stage="$out/package-stage/$name"
rm -rf "$out/package-stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/licences"

cp "$bin/romwell.exe" "$bin/romwell-run.exe" "$bin/romwell-station.exe" "$stage/"
for module in Core Gui Widgets Network SerialPort; do cp "$qt/bin/Qt6$module.dll" "$stage/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$gcc_runtime/libstdc++-6.dll" "$gcc_runtime/libgcc_s_seh-1.dll" "$stage/"
cp "/usr/$triple/lib/libwinpthread-1.dll" "$stage/"
# Without debug information: a third of the size.
find "$stage" \( -name "*.exe" -o -name "*.dll" \) -exec "$triple-strip" --strip-unneeded {} +

# Licences: Romwell's own, Qt's (LGPL 3, which builds on the GPL 3), the GCC runtime library
# exception of libstdc++ and libgcc, and winpthreads' (MIT/BSD style).
for licence in LICENSE LICENSE.txt LICENSE.md COPYING; do
  [ -f "$root/$licence" ] && cp "$root/$licence" "$stage/LICENSE.txt" && break
done
cp /usr/share/common-licenses/LGPL-3 "$stage/licences/Qt-LGPL-3.0.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licences/GPL-3.0.txt"
cp "/usr/share/doc/gcc-mingw-w64-base/copyright" "$stage/licences/GCC-runtime-and-MinGW-w64.txt"
cp "/usr/share/doc/mingw-w64-common/copyright" "$stage/licences/MinGW-w64-runtime.txt"

# README-windows.txt with Windows line ends.
sed "s/@VERSION@/$version/g" "$root/scripts/windows/README-windows.txt" | sed 's/$/\r/' \
  >"$stage/README-windows.txt"
mkdir -p "$stage/example"
sed 's/$/\r/' "$root/scripts/demo/demo.sld" >"$stage/example/demo.sld"
sed 's/\r$//; s/$/\r/' "$root/scripts/demo/LoaderDefault.ini" >"$stage/example/LoaderDefault.ini"
(yes "Romwell demo image: firmware for the virtual unit." || true) | head -c 5000 \
  >"$stage/example/demo-image.bin"

# No DLL missing: every import is in the folder or is part of Windows.
system_dlls=" advapi32 authz bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 d3d9 dnsapi dwmapi
  dwrite dxgi gdi32 imm32 iphlpapi kernel32 mpr msvcrt netapi32 ntdll ole32 oleaut32 secur32
  setupapi shcore shell32 shlwapi user32 userenv uxtheme version winhttp winmm winspool.drv
  ws2_32 wtsapi32 "
system_dlls=" $(tr -s ' \n' '  ' <<<"$system_dlls") "
missing=0
while IFS= read -r -d '' module; do
  while read -r dll; do
    lower="$(tr '[:upper:]' '[:lower:]' <<<"${dll%.[dD][lL][lL]}")"
    [ -f "$stage/$dll" ] && continue
    [[ "$system_dlls" == *" $lower "* ]] && continue
    [[ "$lower" == api-ms-win-* ]] && continue
    echo "${module#"$stage"/} needs $dll, which is not in the package" >&2
    missing=1
  done < <("$triple-objdump" -p "$module" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -print0)
[ "$missing" -eq 0 ] || exit 1

# The installer, from the folder as it is now: no settings file among the programs (Program
# Files is not the user's to write in; the Start menu's entries start in ProgramData\Romwell).
icons="$out/package-icons"
rm -rf "$icons"
mkdir -p "$icons"
for size in 16 24 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" "$root/packaging/icons/romwell.svg" -o "$icons/$size.png"
done
convert "$icons"/{16,24,32,48,64,256}.png "$icons/romwell.ico"
msi_file="$out/$name.msi"
rm -f "$msi_file"
(cd "$out/package-stage" && find "$name" -type f | LC_ALL=C sort |
  wixl-heat --prefix "$name/" --directory-ref INSTALLDIR --component-group ProgramFiles \
    --var var.SourceDir --win64 >"$icons/files.wxs")
cp "$root/packaging/windows/romwell.wxs" "$icons/"
# wixl takes the files' names relative to the folder it runs in.
(cd "$out" && wixl -a x64 -D Version="$version" -D SourceDir="package-stage/$name" \
  -D IconFile=package-icons/romwell.ico -D Win64=yes -o "$msi_file" \
  package-icons/romwell.wxs package-icons/files.wxs)
rm -rf "$icons"

# A double-click on romwell.exe in the unzipped folder starts it there: the zip's settings file
# is beside it, position 1 the COM port to set.
sed 's/\r$//; s/^; 1: the COM port tried first.*/; 1: the COM port tried first: n for COMn (Device Manager, "Ports (COM \& LPT)")/; s/$/\r/' \
  "$root/scripts/demo/LoaderDefault.ini" >"$stage/LoaderDefault.ini"
grep -q 'Device Manager' "$stage/LoaderDefault.ini"

zip_file="$out/$name.zip"
rm -f "$zip_file"
(cd "$out/package-stage" && zip -q -r -X "$zip_file" "$name")
rm -rf "$out/package-stage"
echo "$zip_file"
