#!/usr/bin/env bash
# Installs what is missing, builds Romwell and runs the demo: the desktop program against a
# virtual unit (romwell-unit) on a pseudo-terminal, or, without a display, the same demo
# script through romwell-run.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/build.sh" "$root/build"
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
  Type into the black terminal to talk to the unit (try a carriage return).
  Close the window to end the demo.
TEXT
  "$bin/romwell" || echo "romwell ended with status $?"
else
  echo "No display: running the demo script with romwell-run instead of the window."
  status=0
  "$bin/romwell-run" --yes demo.sld || status=$?
  echo
  echo "romwell-run ended with status $status (0: the script ran to its end)."
  # The unit prints its line once the image's last byte is in.
  for _ in $(seq 1 40); do [ -s unit.out ] && break; sleep 0.05; done
  echo "The unit received: $(cat unit.out 2>/dev/null || echo nothing)"
fi
