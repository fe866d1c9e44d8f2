#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   ./test.sh               both builds below: every test, each once
#   ./test.sh --sanitize    the sanitizer build only: with address and undefined-behaviour
#                           sanitizers, in build-sanitize/, every test of the ctest suite
#   ./test.sh --optimised   the optimised build only, in build/: the programs as they are
#                           installed and packaged, the benchmarks, and what needs that build:
#                           the installed tree's and the bash completion's checks (ctest -L
#                           installed), the tests in a QEMU guest (-L guest), in CI the
#                           Debian package, and the fuzzers
#   ROMWELL_PACKAGE_CHECK=1 ./test.sh   (and in CI) also builds the Debian package and
#                                       installs it on this machine
# ROMWELL_STEP_TIMES=FILE: each step's seconds and name, one line each, appended to FILE
# (.ci/run tells them at its end).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
sanitize=1
optimised=1
case "${1:-}" in
  "") ;;
  --sanitize) optimised=0 ;;
  --optimised) sanitize=0 ;;
  -h | --help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "test.sh: unknown option $1 (--sanitize, --optimised)" >&2; exit 2 ;;
esac

step_started=$SECONDS
step() {
  if [ -n "${ROMWELL_STEP_TIMES:-}" ]; then
    printf '%s\t%s\n' $((SECONDS - step_started)) "$1" >>"$ROMWELL_STEP_TIMES"
  fi
  step_started=$SECONDS
}

# What the tests need besides the build: the installed tree's test validates the desktop
# entry and the metainfo; the completion's test needs bash-completion; the network-port tests
# run romwell-unit behind ser2net, the serial device server; some window tests also run on a
# virtual display under a window manager; every record the tests make is checked against
# docs/record.schema.json with Python's jsonschema; romwell-hub's tests start a PostgreSQL
# server of their own (initdb, postgres), and their HTTPS cases make a certificate with
# openssl and ask the hub with curl; the guest tests boot Debian's kernel (downloaded by
# tests/guest/make-image.sh, not installed) under QEMU, with a static busybox in the initramfs;
# the dashboard's tests drive Debian's Chromium, headless, through ChromeDriver.
"$root/scripts/ensure-packages.sh" desktop-file-utils appstream bash-completion ser2net \
  xvfb openbox python3 python3-jsonschema postgresql openssl curl qemu-system-x86 \
  busybox-static cpio chromium chromium-driver
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# What the leak checker does not count: OpenSSL's own state of a TLS connection cut short at
# exit (testing/lsan.supp says why).
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/testing/lsan.supp:print_suppressions=0}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The tests mostly wait for programs, units and pseudo-terminals rather than compute: twice as
# many at once as there are processors, at most 16 (each runs several programs under the
# sanitizers); ROMWELL_TEST_JOBS to choose.
jobs=$(($(nproc) * 2))
[ "$jobs" -le 16 ] || jobs=16
jobs="${ROMWELL_TEST_JOBS:-$jobs}"

if [ "$optimised" = 1 ]; then
  # The programs, their manual pages, icons and completion, and the benchmarks; the test
  # programs are the sanitizer build's. For the prefix the package installs to, so that the
  # package's build below finds everything built.
  ROMWELL_BUILD_TARGETS="romwell romwell-run romwell-station romwell-unit romwell-hub
    romwell-share romwell-bench romwell-floor romwell-hub-bench" \
    "$root/scripts/build.sh" "$root/build" -DCMAKE_INSTALL_PREFIX=/usr
  step "the optimised build: the programs and the benchmarks"
  # The guest tests run romwell-run inside a QEMU guest: the optimised programs, as a user has
  # them (the emulated CPU is slow enough without the sanitizers).
  ctest --test-dir "$root/build" --output-on-failure -L '^(installed|guest)$' -j "$jobs" \
    --timeout 600
  if [ -f "$root/build/guest/skip-reason" ]; then
    echo "The guest tests were skipped: $(cat "$root/build/guest/skip-reason")"
  fi
  step "the optimised build's checks: the installed tree, the completion, the guest tests"
  # In CI (CI set, or ROMWELL_PACKAGE_CHECK=1 as .ci/run sets it): the Debian package, built,
  # checked with lintian, installed on this machine, and its programs run once.
  if [ -n "${ROMWELL_PACKAGE_CHECK:-}${CI:-}" ]; then
    "$root/scripts/package-deb.sh" --install "$root/build"
    step "the Debian package: built, lintian, installed, its programs run"
  fi
  # A short, bounded fuzzing pass where clang is present.
  "$root/fuzz/run.sh" "${ROMWELL_FUZZ_SECONDS:-10}"
  step "the fuzzers (clang, ${ROMWELL_FUZZ_SECONDS:-10} s each)"
fi

if [ "$sanitize" = 1 ]; then
  "$root/scripts/build.sh" "$root/build-sanitize" -DROMWELL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  step "the sanitizer build: the programs and every test program"
  ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs" --timeout 600
  step "every test, under the sanitizers"
fi
