#!/usr/bin/env bash
# Builds Romwell's Debian package (CPack DEB, dependencies from dpkg-shlibdeps) and checks it
# with lintian: an error ends the script with status 1, warnings are shown.
#   scripts/package-deb.sh [--install] [BUILD_DIR]
#     BUILD_DIR  the build folder (default: build/); the programs, their manual pages and icons
#                are built there for the prefix /usr, the package lands in BUILD_DIR/package/
#     --install  then installs the package on this machine (apt-get, as root or through sudo)
#                and runs the installed programs: versions, the demo against the installed
#                virtual unit, man -l on each page, the bash completion, the desktop entry
# The package's path is the last line printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
install=0
build="$root/build"
for arg in "$@"; do
  case "$arg" in
    --install) install=1 ;;
    -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "package-deb.sh: unknown option $arg" >&2; exit 2 ;;
    *) build="$(realpath -m "$arg")" ;;
  esac
done

# dpkg-shlibdeps (dpkg-dev) finds the dependencies, lintian checks the package (build.sh
# installs what makes the manual pages and the icons).
"$root/scripts/ensure-packages.sh" dpkg-dev lintian file
ROMWELL_BUILD_TARGETS="romwell romwell-run romwell-station romwell-unit romwell-hub romwell-share" \
  "$root/scripts/build.sh" "$build" -DCMAKE_INSTALL_PREFIX=/usr
rm -rf "$build/package"
(cd "$build" && cpack --config CPackConfig.cmake >cpack.log) || {
  cat "$build/cpack.log" >&2
  exit 1
}
debs=("$build"/package/romwell_*.deb)
deb="${debs[0]}"
[ -f "$deb" ] || { echo "cpack made no package in $build/package" >&2; exit 1; }
echo "== $deb"
dpkg-deb --field "$deb"
echo "== lintian"
lintian_status=0
lintian --fail-on error --display-level '>=warning' "$deb" || lintian_status=$?
if [ "$lintian_status" -ne 0 ]; then
  echo "lintian found errors in $deb" >&2
  exit 1
fi

if [ "$install" = 1 ]; then
  echo "== installing $deb"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # --reinstall: a package of the same version built from other sources replaces the installed one.
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb"
  "$root/packaging/tests/check_installed.sh" /usr --man --desktop --png "16 32 48 64 128 256"
fi
echo "$deb"
