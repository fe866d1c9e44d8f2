#!/usr/bin/env bash
# Takes the README's screenshot, docs/screenshot.png: the demo's romwell on a virtual display
# (Xvfb with a small window manager), driven with xdotool: "ver" typed into the terminal (the
# unit echoes it and answers), then the demo script, pictured halfway through its upload with
# the wait window and the progress window's live figures. The virtual unit holds each block
# for 1.5 s (as a unit holding CTS low), so that the upload of the 5000-byte image lasts a few
# seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ROMWELL_BUILD_TARGETS="romwell romwell-run romwell-unit" "$root/scripts/build.sh" "$root/build"
"$root/scripts/ensure-packages.sh" xvfb xdotool imagemagick openbox
# shellcheck source=scripts/demo-folder.sh
. "$root/scripts/demo-folder.sh"
# shellcheck source=scripts/virtual-display.sh
. "$root/scripts/virtual-display.sh"
demo_prepare "$root"
mkdir -p "$root/docs"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  demo_stop_unit
}
trap cleanup EXIT

# Wide enough that the progress window (top left) and the main window (centred) do not meet.
start_virtual_display 1440x700

demo_start_unit --hold-ms 1500
cd "$demo"
"$bin/romwell" 2>"$demo/romwell.err" &
romwell_pid=$!
pids+=("$romwell_pid")

# Waits until a visible window's title matches the pattern; prints its id.
wait_for() {
  local pattern="$1" id
  for _ in $(seq 1 200); do
    id="$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -1 || true)"
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$romwell_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "screenshot.sh: no window \"$pattern\" appeared" >&2
  return 1
}
# Answers the message box the script shows with OK.
answer_box() {
  local box
  box="$(wait_for '^Romwell$')"
  sleep 0.3
  xdotool windowactivate --sync "$box" key Return
}

main="$(wait_for ':- Romwell$')"
sleep 1  # the splash goes, start-up finds the unit
# Typed into the terminal: the unit echoes "ver" and answers with its prompt.
xdotool windowactivate --sync "$main" type --delay 80 "ver"
xdotool key Return
sleep 0.5
# "Open script file to read and upload" sits at (40, 38) of the client area, below the menu.
xdotool mousemove --window "$main" 120 72 click 1
dialog="$(wait_for '^Open$')"
xdotool windowactivate --sync "$dialog" type --delay 20 "demo.sld"
xdotool key Return
answer_box  # before the upload
# _LD waits 500 ms before the first block; the second goes out 1.5 s later and the third
# 1.5 s after that: picture it between the two.
sleep 2.8
import -window root "$root/docs/screenshot.png"
answer_box  # after it
# The screen around the windows is empty: keep them and a narrow margin.
convert "$root/docs/screenshot.png" -trim +repage -bordercolor black -border 12 \
  "$root/docs/screenshot.png"
echo "Saved $root/docs/screenshot.png"
