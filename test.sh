#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh              the normal build, in build/
#   ./test.sh --sanitize   with address and undefined-behaviour sanitizers, in build-sanitize/
#   ROMWELL_PACKAGE_CHECK=1 ./test.sh   (and in CI) also builds the Debian package and
#                                       installs it on this machine
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
build="$root/build"
extra=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-sanitize"
  extra=(-DROMWELL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
"$root/scripts/build.sh" "$build" "${extra[@]}"
# The installed tree's test validates the desktop entry and the metainfo; the completion's
# test needs bash-completion.
"$root/scripts/ensure-packages.sh" desktop-file-utils appstream bash-completion
# The network-port tests run romwell-unit behind ser2net, the serial device server.
"$root/scripts/ensure-packages.sh" ser2net
# Some window tests also run on a virtual display under a window manager.
"$root/scripts/ensure-packages.sh" xvfb openbox
# The guest tests boot Debian's kernel (downloaded by tests/guest/make-image.sh, not
# installed) under QEMU, with a static busybox in the initramfs.
"$root/scripts/ensure-packages.sh" qemu-system-x86 busybox-static cpio
# Every record the tests make is checked against docs/record.schema.json with Python's
# jsonschema.
"$root/scripts/ensure-packages.sh" python3 python3-jsonschema
# romwell-hub's tests start a PostgreSQL server of their own (initdb, postgres).
"$root/scripts/ensure-packages.sh" postgresql
# The dashboard's tests drive Debian's Chromium, headless, through ChromeDriver.
"$root/scripts/ensure-packages.sh" chromium chromium-driver
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
if [ -f "$build/guest/skip-reason" ]; then
  echo "The guest tests were skipped: $(cat "$build/guest/skip-reason")"
fi
# In CI (CI set, or ROMWELL_PACKAGE_CHECK=1 as .ci/run sets it): the Debian package, built,
# checked with lintian, installed on this machine, and its programs run once.
if [ -n "${ROMWELL_PACKAGE_CHECK:-}${CI:-}" ] && [ "${1:-}" != "--sanitize" ]; then
  "$root/scripts/package-deb.sh" --install "$build"
fi
# A short, bounded fuzzing pass where clang is present (the sanitizer pass has its own).
if [ "${1:-}" != "--sanitize" ]; then
  "$root/fuzz/run.sh" "${ROMWELL_FUZZ_SECONDS:-10}"
fi
