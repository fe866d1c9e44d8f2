#!/usr/bin/env bash
# Prepares the demo folder and starts the virtual unit in it; sourced by run.sh and
# scripts/screenshot.sh.
#   demo_prepare ROOT        fills $demo (ROOT/build/demo) with LoaderDefault.ini, demo.sld and
#                            demo-image.bin, and $demo/unattended with the same files set for
#                            automatic mode; exports ROMWELL_COM1 / ROMWELL_COM2
#   demo_start_unit [ARG...] starts romwell-unit on $demo/unit (pid in $unit_pid) with the extra
#                            arguments, its image lines in $demo/unit.out
#   demo_stop_unit           stops it again (safe to call twice)

demo_prepare() {
  local root="$1"
  demo="$root/build/demo"
  bin="$root/build/bin"
  mkdir -p "$demo/received"
  cp "$root/scripts/demo/LoaderDefault.ini" "$root/scripts/demo/demo.sld" "$demo/"
  # A few kilobytes to upload: two whole blocks of 2000 bytes and a shorter last one.
  (yes "Romwell demo image: firmware for the virtual unit." || true) | head -c 5000 \
    >"$demo/demo-image.bin"
  # The same demo for an unattended run (the README's example): AUTOMATIC at position 8.
  mkdir -p "$demo/unattended"
  sed 's/^Mode=MANUAL$/Mode=AUTOMATIC/' "$demo/LoaderDefault.ini" >"$demo/unattended/LoaderDefault.ini"
  cp "$demo/demo.sld" "$demo/demo-image.bin" "$demo/unattended/"
  # COM1 is the virtual unit; COM2 names nothing, so no real serial port is ever opened.
  export ROMWELL_COM1="$demo/unit"
  export ROMWELL_COM2="$demo/no-such-com2"
}

demo_start_unit() {
  rm -f "$demo/unit.out" "$demo/unit.err"
  "$bin/romwell-unit" --link "$demo/unit" --store "$demo/received" "$@" \
    >"$demo/unit.out" 2>"$demo/unit.err" &
  unit_pid=$!
  local tries=0
  until [ -e "$demo/unit" ]; do
    if ! kill -0 "$unit_pid" 2>/dev/null || [ "$tries" -ge 100 ]; then
      echo "romwell-unit did not start:" >&2
      cat "$demo/unit.err" >&2
      return 1
    fi
    sleep 0.05
    tries=$((tries + 1))
  done
}

demo_stop_unit() {
  if [ -n "${unit_pid:-}" ] && kill -0 "$unit_pid" 2>/dev/null; then
    kill "$unit_pid" 2>/dev/null || true
    wait "$unit_pid" 2>/dev/null || true
  fi
  unit_pid=
}
