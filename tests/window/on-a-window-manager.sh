#!/usr/bin/env bash
# Runs a window test program on a virtual display of its own (Xvfb) under a window manager
# (openbox), where a new window is mapped a round trip after it is shown: what the offscreen
# platform cannot show. Exits 77 (skipped) when Xvfb or openbox is not installed.
#   on-a-window-manager.sh PROGRAM [ARGUMENT...]
set -u
command -v Xvfb >/dev/null && command -v openbox >/dev/null || {
  echo "Xvfb or openbox is not installed: skipped"
  exit 77
}
displayfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$displayfile" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$displayfile")"
rm -f "$displayfile"
unset WAYLAND_DISPLAY
# openbox runs its start-up command once it manages the display: the file tells it is ready.
wmready="$(mktemp -u)"
openbox --startup "touch '$wmready'" >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 200); do [ -e "$wmready" ] && break; sleep 0.05; done
rm -f "$wmready"
# A real display loads the session bus and font libraries, whose own leaks the sanitizer build
# would otherwise count against the test.
# (test.sh passes the project's list, which holds these; the leak checker takes one list.)
case "${LSAN_OPTIONS:-}" in
  *suppressions=*) ;;
  *) export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}" ;;
esac
# The leak checker's own stop-the-world tracer now and then crashes at exit ("Tracer caught
# signal 11", a rare fault of the checker, seen with this test on a real display): that is no
# finding of the test, whose own cases have passed by then. Such a run is made once more, and
# only such a run: a leak report or a failed case fails at once.
output="$(mktemp)"
for attempt in 1 2; do
  QT_QPA_PLATFORM=xcb "$@" 2>&1 | tee "$output"
  status=${PIPESTATUS[0]}
  [ "$status" -ne 0 ] && [ "$attempt" -eq 1 ] &&
    grep -q "LeakSanitizer has encountered a fatal error" "$output" &&
    ! grep -q "ERROR: LeakSanitizer: detected memory leaks" "$output" &&
    grep -q "^\[  PASSED  \]" "$output" || break
  echo "the leak checker itself crashed after the cases passed: the run is made once more"
done
rm -f "$output"
kill "$wm" "$xvfb" 2>/dev/null
wait "$wm" "$xvfb" 2>/dev/null
exit "$status"
