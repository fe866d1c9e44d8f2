#!/usr/bin/env bash
# A virtual display with a small window manager, for the screenshot scripts; sourced.
#   start_virtual_display WIDTHxHEIGHT   starts Xvfb on a free display (told by Xvfb itself)
#                                        and openbox on it, exports DISPLAY, and adds both
#                                        processes to the caller's array pids (stopped by the
#                                        caller's cleanup)

start_virtual_display() {
  local size="$1" displayfile
  displayfile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$displayfile" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$displayfile" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$displayfile")"
  rm -f "$displayfile"
  unset WAYLAND_DISPLAY
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
}
