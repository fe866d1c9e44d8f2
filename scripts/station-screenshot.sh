#!/usr/bin/env bash
# Takes the README's pictures of the station window, docs/station-4.png and docs/station-16.png:
# romwell-station on a virtual display (Xvfb with a small window manager) with 4 and with 16
# virtual units (romwell-unit) on its ports, in the states a shift shows: units that passed
# and wait to be taken away, units being loaded (each block held for a while, as a unit holding
# CTS low), a unit that fails (it never enters loader mode), a unit that does not answer
# (waiting for a unit) and a port whose adapter is not plugged in (device missing).
# The units, their script and the record live in a temporary folder named like a line's
# (/tmp/station.XXXXXX/line3), so the paths the window shows name no build folder of the
# machine the pictures were taken on; it is removed at the end.
#   scripts/station-screenshot.sh [UNITS...]     default: 4 16
#   ROMWELL_SHOTS_DIR=DIR scripts/station-screenshot.sh ...   the pictures into DIR, not docs/
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ROMWELL_BUILD_TARGETS="romwell-station romwell-run romwell-unit" "$root/scripts/build.sh" "$root/build"
"$root/scripts/ensure-packages.sh" xvfb xdotool imagemagick openbox
# shellcheck source=scripts/demo-folder.sh
. "$root/scripts/demo-folder.sh"
# shellcheck source=scripts/virtual-display.sh
. "$root/scripts/virtual-display.sh"
demo_prepare "$root"
shots="${ROMWELL_SHOTS_DIR:-$root/docs}"
mkdir -p "$shots"
shots="$(cd "$shots" && pwd)"
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(4 16)

pids=()
line_folder="$(mktemp -d "${TMPDIR:-/tmp}/station.XXXXXX")"
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$line_folder"
}
trap cleanup EXIT

start_virtual_display 1600x1000

work="$line_folder/line3"
mkdir -p "$work"
# The script of the shift: the demo's, without its messages (a station has no one to answer),
# with an image large enough that a slow unit's load is seen part-way.
grep -v '^_DM' "$demo/demo.sld" | sed 's/demo-image\.bin/shift-image.bin/' >"$work/shift.sld"
(yes "Romwell station image: firmware for the virtual units." || true) | head -c 300000 \
  >"$work/shift-image.bin"
cp "$demo/LoaderDefault.ini" "$work/"
# The window's remembered choices stay out of the user's own configuration.
export XDG_CONFIG_HOME="$work/config"

for count in "${counts[@]}"; do
  ports=()
  units=()
  for i in $(seq 1 "$count"); do
    link="$work/unit$i"
    rm -f "$link"
    ports+=(--port "$link")
    case $((i % 8)) in
      3) args=(--no-loader-mode) ;;          # fails: never enters loader mode
      5) continue ;;                         # no adapter: device missing
      6) args=(--silent) ;;                  # answers nothing: waiting for a unit
      0 | 2 | 7) args=(--rate 11520) ;;       # still loading when the picture is taken
      *) args=() ;;                          # passes at once
    esac
    "$bin/romwell-unit" --link "$link" "${args[@]}" >"$work/unit$i.out" 2>"$work/unit$i.err" &
    units+=($!)
    pids+=($!)
  done
  for i in $(seq 1 "$count"); do
    [ $((i % 8)) -eq 5 ] && continue
    for _ in $(seq 1 100); do [ -e "$work/unit$i" ] && break; sleep 0.05; done
  done
  rm -f "$work/shift-$count.jsonl"
  (cd "$work" && exec "$bin/romwell-station" --ini "$work/LoaderDefault.ini" \
      --record "$work/shift-$count.jsonl" "${ports[@]}" --start "$work/shift.sld") \
    2>"$work/station-$count.err" &
  station=$!
  pids+=("$station")
  id=""
  for _ in $(seq 1 200); do
    id="$(xdotool search --onlyvisible --name '^Romwell Station$' 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "station-screenshot.sh: no station window" >&2; exit 1; }
  xdotool windowmove "$id" 0 0 windowsize "$id" 1600 980
  # Long enough for the quick units to pass and the held ones to be part-way.
  sleep 13
  out="$shots/station-$count.png"
  import -window "$id" "$out"
  echo "Saved $out"
  kill "$station" 2>/dev/null || true
  wait "$station" 2>/dev/null || true
  for pid in "${units[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${units[@]}"; do wait "$pid" 2>/dev/null || true; done
done
