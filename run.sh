#!/usr/bin/env bash
# Installs what is missing, builds Romwell's four programs and runs the demo: the desktop
# program against a virtual unit (romwell-unit) on a pseudo-terminal, or, without a display,
# the same demo script through romwell-run. (./test.sh builds everything, tests included.)
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
echo "Building romwell, romwell-run, romwell-station and romwell-unit in $root/build"
echo "(the first build takes several minutes; later ones only rebuild what changed)."
ROMWELL_BUILD_TARGETS="romwell romwell-run romwell-station romwell-unit" "$root/scripts/build.sh" "$root/build"
# shellcheck source=scripts/demo-folder.sh
. "$root/scripts/demo-folder.sh"
demo_prepare "$root"
trap demo_stop_unit EXIT
demo_start_unit

cd "$demo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cat <<TEXT
Romwell demo, in $demo
  The virtual unit is on COM1 ($ROMWELL_COM1); images it receives land in $demo/received.
  In the window, click "Open script file to read and upload" and pick demo.sld.
  Type into the terminal to talk to the unit (try "ver" and Enter; the unit echoes it).
  Close the window to end the demo.
TEXT
  "$bin/romwell" || echo "romwell ended with status $?"
else
  echo "No display: running the demo script with romwell-run instead of the window."
  echo "Lines marked \"unit:\" are what the unit sent; the others are romwell-run's own."
  echo
  # The unit's output a line at a time with its mark, so that a prompt waiting at the end of
  # a line never runs into the next message.
  set +e
  "$bin/romwell-run" --yes demo.sld | while IFS= read -r line || [ -n "$line" ]; do
    printf 'unit: %s\n' "${line//$'\r'/}"
  done
  status=${PIPESTATUS[0]}
  set -e
  echo
  echo "romwell-run ended with status $status (0: the script ran to its end)."
  # The unit prints its line once the image's last byte is in.
  for _ in $(seq 1 40); do [ -s unit.out ] && break; sleep 0.05; done
  echo "The unit received: $(cat unit.out 2>/dev/null || echo nothing)"
fi
