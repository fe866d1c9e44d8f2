#!/usr/bin/env bash
# Runs the Windows programs under Wine against the virtual unit (romwell-unit, a Linux program
# on a pseudo-terminal that Wine maps to a COM port).
#   scripts/wine-tests.sh BIN_DIR UNIT [WINE_PREFIX]
# BIN_DIR holds romwell-run.exe and romwell.exe with their DLLs, UNIT is the Linux romwell-unit.
# The prefix (default BIN_DIR/../wine-tests/prefix) is made when missing. Work files go to
# BIN_DIR/../wine-tests/ (ROMWELL_WINE_WORK: another folder, as for an installed BIN_DIR). ROMWELL_WINE_TESTS="upload silent ..." runs only those tests;
# ROMWELL_SCREENSHOT=FILE saves the desktop program's window mid-upload there.
#
# Every COM number a program here can reach is mapped in the prefix's registry
# (HKLM\Software\Wine\Ports): COM1 to COM4 to silent units (the probe tries COM1 and COM2), COM7
# and COM8 to the units under test, and every other number up to 255 to a path that does not
# exist. Wine would otherwise give /dev/ttyS0 the first free COM number; so it gets COM256,
# which nothing here opens.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$1" && pwd)"
unit_bin="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
work="${ROMWELL_WINE_WORK:-$(cd "$bin/.." && pwd)/wine-tests}"
prefix="${3:-$work/prefix}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

rm -rf "$work/run"
mkdir -p "$work/run" "$work/ports"
run="$work/run"
ports="$work/ports"

pids=()
xvfb_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}
trap cleanup EXIT

failures=0
pass() { echo "  ok    $1"; }
fail() {
  echo "  FAIL  $1" >&2
  failures=$((failures + 1))
}
wanted() { [ -z "${ROMWELL_WINE_TESTS:-}" ] || [[ " $ROMWELL_WINE_TESTS " == *" $1 "* ]]; }

# romwell-unit on LINK with the extra arguments; its pid in $unit_pid.
start_unit() {
  local link="$1"
  shift
  rm -f "$link"
  "$unit_bin" --link "$link" "$@" >"$link.out" 2>"$link.err" &
  unit_pid=$!
  pids+=("$unit_pid")
  local tries=0
  until [ -e "$link" ]; do
    if ! kill -0 "$unit_pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
      echo "romwell-unit did not start:" >&2
      cat "$link.err" >&2
      return 1
    fi
    sleep 0.05
    tries=$((tries + 1))
  done
}
stop_unit() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# --- the prefix and its ports ----------------------------------------------------------------
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Preparing a Wine prefix in $WINEPREFIX"
  "$wine" wineboot --init >"$work/wineboot.log" 2>&1 || {
    cat "$work/wineboot.log" >&2
    exit 1
  }
fi
# A server of its own, started here so that its messages go to a log, not into a program's
# standard error.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
start_wineserver() { "$wineserver" -p >"$work/wineserver.log" 2>&1 </dev/null; }
start_wineserver
for n in 1 2 3 4; do start_unit "$ports/com$n" --silent; done
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
  for n in $(seq 1 255); do
    case $n in
      1 | 2 | 3 | 4 | 7 | 8) target="$ports/com$n" ;;
      *) target="$ports/none/com$n" ;;
    esac
    printf '"COM%d"="%s"\r\n' "$n" "$target"
  done
} >"$work/ports.reg"
"$wine" regedit /S "$(printf 'Z:%s' "$work/ports.reg" | tr / '\\')" >"$work/regedit.log" 2>&1
# The mapping takes effect when the Wine server starts again.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
start_wineserver
"$wine" cmd /c exit >/dev/null 2>&1
for link in "$WINEPREFIX"/dosdevices/com*; do
  case "$(readlink "$link")" in
    /dev/ttyS* | /dev/tty[A-Z]*)
      n="${link##*/com}"
      if [ "$n" -le 255 ]; then
        echo "COM$n of the prefix reaches $(readlink "$link"): refusing to go on" >&2
        exit 1
      fi
      ;;
  esac
done

# --- the files the tests load ----------------------------------------------------------------
cd "$run"
cp "$root/scripts/demo/LoaderDefault.ini" "$run/LoaderDefault.ini"
sed -i 's/^ComPort=1\r\?$/ComPort=7/' "$run/LoaderDefault.ini"
grep -q '^ComPort=7' "$run/LoaderDefault.ini"
: >"$run/empty.bin"
head -c 2001 /dev/urandom >"$run/two-blocks.bin"
head -c 100000 /dev/urandom >"$run/large.bin"
mkdir -p "$run/sub dir"
cp "$run/two-blocks.bin" "$run/sub dir/second.bin"
# The three uploads, named three ways: bare, with a backslash folder, with a drive letter.
run_win="$(printf 'Z:%s' "$run" | tr / '\\')"
printf '%s\r\n' '_TC "^M"' '_DM "three uploads follow"' \
  '_LF empty.bin' '_LA 0x1000' '_LV EMPTY' '_LD' \
  '_LF sub dir\second.bin' '_LA 0x2000' '_LV TWO BLOCKS' '_LD' \
  "_LF $run_win\\large.bin" '_LA 0x3000' '_LV LARGE' '_LD' >"$run/uploads.sld"
printf '%s\r\n' '_TC "^M"' '_DY 3000' '_SC "ver"' >"$run/pause.sld"
printf '%s\r\n' '_TC "^M"' '_DY 300' '_SC "ver"' >"$run/short-pause.sld"
printf '%s\r\n' '_TC "^M"' '_LF two-blocks.bin' '_LA 0x2000' '_LV ONE' '_LD' >"$run/one.sld"
printf '%s\r\n' '_TC "^M"' '_LP 30000' '_LF two-blocks.bin' '_LA 0x2000' '_LV ONE' '_LD' \
  >"$run/settle.sld"

rw() { "$wine" "$bin/romwell-run.exe" "$@"; }
# The tests hook that shortens the loader's fixed pauses and prompt waits (never the line's
# pacing), for the cases here that are about something else (the hub, file names, a network
# port); the uploads, the two units, the Ctrl-C and the desktop cases keep the real pauses
# (two units under Wine on a busy two-core machine can miss a prompt wait cut to 110 ms).
short=0.1

# The images a unit stored, in order, compared byte for byte with the files.
same_images() {
  local store="$1"
  shift
  local i=1 file
  for file in "$@"; do
    local image
    image="$(printf '%s/image-%04d.bin' "$store" "$i")"
    if [ ! -s "$file" ]; then
      # An empty upload sends no data: the unit stores an empty image.
      [ -f "$image" ] && [ ! -s "$image" ] || return 1
    else
      cmp -s "$file" "$image" || return 1
    fi
    i=$((i + 1))
  done
  [ ! -e "$(printf '%s/image-%04d.bin' "$store" "$i")" ]
}

echo "Tests under Wine (romwell-run.exe, romwell.exe; romwell-unit on COM7):"

# --- romwell-run.exe ------------------------------------------------------------------------
if wanted version; then
  out="$(rw --version 2>&1)" || true
  if [[ "$out" == "romwell-run "* ]]; then pass "--version: $out"; else fail "--version: $out"; fi
fi

if wanted help; then
  # Each program's help in Windows' words: COM ports, set NAME=VALUE, never a device file.
  for program in romwell-run romwell-station romwell; do
    status=0
    out="$("$wine" "$bin/$program.exe" --help 2>&1)" || status=$?
    if [ "$status" -eq 0 ] && ! grep -q '/dev' <<<"$out" && grep -q 'COM' <<<"$out" &&
      grep -q 'ROMWELL_COM' <<<"$out"; then
      pass "$program.exe --help: COM ports and ROMWELL_COMn, no /dev"
    else
      fail "$program.exe --help (exit $status):"$'\n'"$out"
    fi
  done
fi

if wanted list-ports; then
  start_unit "$ports/com7"
  out="$(rw --list-ports 2>&1)" || true
  # The system's list in number order (COM2 before COM10), each port by its COM name.
  listed="$(sed -n '/^Serial ports:/,/^COM numbers:/p' <<<"$out" | awk '$1 ~ /^COM[0-9]+$/ {print $1}')"
  if grep -Eq '^ +COM7 +COM7 +[^ ]+ +exists' <<<"$out" && grep -qx 'COM7' <<<"$listed" &&
    [ "$listed" = "$(sort -V <<<"$listed")" ] && ! grep -q '\\\\\.\\' <<<"$out"; then
    pass "--list-ports: COM7 in the system's list, in number order, and present"
  else
    fail "--list-ports:"$'\n'"$out"
  fi
  stop_unit "$unit_pid"
fi

if wanted upload; then
  mkdir -p "$run/store" "$run/rec"
  start_unit "$ports/com7" --store "$run/store"
  status=0
  rw --yes --port 'COM7?ignore-cts' --record 'rec\uploads.jsonl' uploads.sld \
    >"$run/upload.out" 2>"$run/upload.err" </dev/null || status=$?
  stop_unit "$unit_pid"
  if [ "$status" -eq 0 ] && same_images "$run/store" empty.bin two-blocks.bin large.bin; then
    pass "uploads of 0, 2001 and 100000 bytes arrive byte for byte (exit 0)"
  else
    fail "uploads: exit $status"
    cat "$run/upload.err" "$ports/com7.err" >&2
  fi
  # The record: written where its backslashed name says, one upload event per file, all ok.
  record="$run/rec/uploads.jsonl"
  if [ -f "$record" ] && [ "$(grep -c '"event":"upload"' "$record")" -eq 3 ] &&
    [ "$(grep '"event":"upload"' "$record" | grep -c '"ok":true')" -eq 3 ] &&
    grep -q '"event":"end".*"exit":0' "$record" && grep -q '"size":100000' "$record"; then
    pass "the record: three good uploads and exit 0"
  else
    fail "the record:"
    cat "$record" >&2 || true
  fi
  # Without ?ignore-cts a pseudo-terminal reads CTS low under Wine: the upload must stop.
  start_unit "$ports/com7"
  status=0
  rw --yes --port COM7 one.sld >"$run/cts.out" 2>"$run/cts.err" </dev/null || status=$?
  stop_unit "$unit_pid"
  if [ "$status" -eq 1 ] && grep -q "CTS" "$run/cts.err"; then
    pass "without ?ignore-cts a line reading CTS low stops the upload (exit 1)"
  else
    fail "CTS low: exit $status"
    cat "$run/cts.err" >&2
  fi
fi

if wanted hub; then
  # romwell-run.exe reports its record to a stand-in for romwell-hub on this machine (plain
  # http: TLS under Wine is not what is tested here). Every line of the record arrives once.
  mkdir -p "$run/store" "$run/hub"
  rm -f "$run/store"/* "$run/hub"/* "$run/hub.jsonl"
  hub_token="wine-hub-token-5d1e"
  /usr/bin/python3 "$root/testing/harness/fake_hub.py" "$run/hub" \
    "$(printf %s "$hub_token" | sha256sum | cut -d' ' -f1)" >"$run/hub.out" 2>"$run/hub.err" &
  hub_pid=$!
  pids+=("$hub_pid")
  tries=0
  until [ -s "$run/hub/port" ] || [ "$tries" -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  start_unit "$ports/com7" --store "$run/store"
  status=0
  ROMWELL_HUB_TOKEN="$hub_token" ROMWELL_TEST_TIME_SCALE="$short" WINEDEBUG=-all \
    rw --yes --port 'COM7?ignore-cts' \
    --record 'hub.jsonl' --hub "http://127.0.0.1:$(cat "$run/hub/port")" \
    --hub-spool 'hub-spool' uploads.sld >"$run/hub-run.out" 2>"$run/hub-run.err" </dev/null ||
    status=$?
  stop_unit "$unit_pid"
  kill "$hub_pid" 2>/dev/null || true
  wait "$hub_pid" 2>/dev/null || true
  recorded="$(grep -c . "$run/hub.jsonl" 2>/dev/null || echo 0)"
  stored="$(grep -c . "$run/hub/stored.jsonl" 2>/dev/null || echo 0)"
  keys="$(sed 's/"line".*//' "$run/hub/stored.jsonl" 2>/dev/null | sort -u | grep -c . || echo 0)"
  if [ "$status" -eq 0 ] && [ "$recorded" -gt 0 ] && [ "$stored" -eq "$recorded" ] &&
    [ "$keys" -eq "$recorded" ] && ! grep -rqF "$hub_token" "$run/hub-run.out" "$run/hub-run.err" \
      "$run/hub.jsonl" "$run/hub-spool"; then
    pass "--hub: all $recorded record lines at the hub, each once; the token in no output or file"
  else
    fail "--hub: exit $status, $recorded lines recorded, $stored at the hub ($keys keys)"
    cat "$run/hub-run.err" "$run/hub.err" >&2
  fi
fi

if wanted paths; then
  # Names beyond ASCII and beyond 260 characters, in a script's _LF and in --record: a folder
  # and file named in German on drive C:, and a folder chain of some 330 characters. A script's
  # line holds 199 characters at most: the long name is the working folder (some 170) and the
  # rest of the chain in _LF; --record gets the whole of it.
  drive_c="$WINEPREFIX/drive_c"
  german="$drive_c/Prüfung"
  start_rel="lange Pfade"
  for i in 1 2 3; do start_rel="$start_rel/Ordner $i mit einem recht langen Namen für Prüfungen"; done
  rest_rel="Ordner 4 mit einem recht langen Namen für Prüfungen/Ordner 5 mit einem recht langen Namen für Prüfungen"
  long="$drive_c/$start_rel/$rest_rel"
  rm -rf "$german" "$drive_c/lange Pfade"
  mkdir -p "$german" "$long" "$run/store-paths"
  cp "$run/two-blocks.bin" "$german/Ünit firmware.bin"
  cp "$run/large.bin" "$long/Firmware Ünit.bin"
  long_win="C:\\$(tr / '\\' <<<"$start_rel/$rest_rel")"
  # The script as UTF-8, as today's editors save it.
  printf '%s\r\n' '_TC "^M"' '_LF C:\Prüfung\Ünit firmware.bin' '_LA 0x2000' '_LV ONE' '_LD' \
    "_LF $(tr / '\\' <<<"$rest_rel")\\Firmware Ünit.bin" '_LA 0x3000' '_LV LARGE' '_LD' \
    >"$german/Prüfung.sld"
  start_unit "$ports/com7" --store "$run/store-paths"
  status=0
  (cd "$drive_c/$start_rel" && ROMWELL_TEST_TIME_SCALE="$short" rw --yes --port 'COM7?ignore-cts' \
    --record "$long_win\\Protokoll Ünit.jsonl" 'C:\Prüfung\Prüfung.sld' \
    >"$run/paths.out" 2>"$run/paths.err" </dev/null) || status=$?
  stop_unit "$unit_pid"
  if [ "$status" -eq 0 ] && same_images "$run/store-paths" two-blocks.bin large.bin; then
    pass "_LF of C:\\Prüfung\\Ünit firmware.bin and of a file ${#long_win} characters deep (exit 0)"
  else
    fail "non-ASCII and long paths: exit $status"
    cat "$run/paths.err" >&2
  fi
  # The same name in a script saved in the ANSI code page (Windows-1252), as older editors do.
  rm -rf "$run/store-paths"
  mkdir -p "$run/store-paths"
  printf '%s\r\n' '_TC "^M"' '_LF C:\Prüfung\Ünit firmware.bin' '_LA 0x2000' '_LV ONE' '_LD' |
    iconv -f UTF-8 -t WINDOWS-1252 >"$german/ansi.sld"
  start_unit "$ports/com7" --store "$run/store-paths"
  status=0
  ROMWELL_TEST_TIME_SCALE="$short" rw --yes --port 'COM7?ignore-cts' 'C:\Prüfung\ansi.sld' \
    >"$run/ansi.out" 2>"$run/ansi.err" \
    </dev/null || status=$?
  stop_unit "$unit_pid"
  if [ "$status" -eq 0 ] && same_images "$run/store-paths" two-blocks.bin; then
    pass "_LF of C:\\Prüfung\\Ünit firmware.bin in a script saved as Windows-1252 (exit 0)"
  else
    fail "an ANSI script's non-ASCII name: exit $status"
    cat "$run/ansi.err" >&2
  fi
  record="$long/Protokoll Ünit.jsonl"
  if [ -f "$record" ] && [ "$(grep -c '"event":"upload"' "$record")" -eq 2 ] &&
    grep -q 'Ünit firmware.bin' "$record" && grep -q '"event":"end".*"exit":0' "$record"; then
    pass "--record in a folder of ${#long_win} characters, the file names in it as given"
  else
    fail "the record of the long path:"
    cat "$record" >&2 || ls -la "$long" >&2
  fi
  rm -rf "$german" "$drive_c/lange Pfade"
fi

if wanted mapped; then
  # ROMWELL_COMn read on Windows: COM3 of the settings is the unit's COM7, with the option.
  mkdir -p "$run/store-mapped"
  start_unit "$ports/com7" --store "$run/store-mapped"
  status=0
  ROMWELL_COM3='COM7?ignore-cts' WINEDEBUG=-all rw --yes --port COM3 one.sld \
    >"$run/mapped.out" 2>"$run/mapped.err" </dev/null || status=$?
  stop_unit "$unit_pid"
  if [ "$status" -eq 0 ] && same_images "$run/store-mapped" two-blocks.bin &&
    grep -q 'COM7' "$run/mapped.err"; then
    pass "ROMWELL_COM3=COM7?ignore-cts: the upload reaches COM7"
  else
    fail "ROMWELL_COM3: exit $status"
    cat "$run/mapped.err" >&2
  fi
fi

if wanted pipe; then
  # What the unit says goes to a pipe whose reader leaves after 10 bytes: the echo stops, the run
  # goes on to its end with its status unchanged.
  mkdir -p "$run/store-pipe"
  start_unit "$ports/com7" --store "$run/store-pipe"
  set +e
  rw --yes --port 'COM7?ignore-cts' one.sld 2>"$run/pipe.err" </dev/null | head -c 10 >/dev/null
  status=${PIPESTATUS[0]}
  set -e
  stop_unit "$unit_pid"
  if [ "$status" -eq 0 ] && same_images "$run/store-pipe" two-blocks.bin; then
    pass "standard output closed by its reader: the upload goes on, exit 0"
  else
    fail "closed standard output: exit $status"
    cat "$run/pipe.err" >&2
  fi
fi

if wanted silent; then
  start_unit "$ports/com7" --silent
  status=0
  rw --yes --port COM7 one.sld >"$run/silent.out" 2>"$run/silent.err" </dev/null || status=$?
  stop_unit "$unit_pid"
  if [ "$status" -eq 2 ] && grep -qi "no unit answered\|no prompt" "$run/silent.err"; then
    pass "a silent unit: exit 2"
  else
    fail "silent unit: exit $status"
    cat "$run/silent.err" >&2
  fi
fi

# Ctrl-C: Wine turns SIGINT into the console's Ctrl-C event for the program's handler. Once in
# a delay (_DY, a wait on the port) and once in the settle pause after an upload (_LP, a sleep).
interrupt_case() {
  local script="$1" marker="$2" what="$3"
  start_unit "$ports/com7"
  "$wine" "$bin/romwell-run.exe" --yes -v --port 'COM7?ignore-cts' "$script" \
    >"$run/ctrlc.out" 2>"$run/ctrlc.err" </dev/null &
  local run_pid=$! tries=0
  until grep -q "$marker" "$run/ctrlc.err" 2>/dev/null || [ "$tries" -ge 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  sleep 0.5
  local started status=0 took
  started=$(date +%s%N)
  kill -INT "$run_pid" || true
  wait "$run_pid" || status=$?
  took=$((($(date +%s%N) - started) / 1000000))
  stop_unit "$unit_pid"
  if [ "$status" -eq 1 ] && [ "$took" -lt 2000 ] && grep -qi "interrupt" "$run/ctrlc.err"; then
    pass "Ctrl-C during $what: exit 1 after $took ms"
  else
    fail "Ctrl-C during $what: exit $status after $took ms"
    cat "$run/ctrlc.err" >&2
  fi
}
if wanted ctrl-c; then
  interrupt_case pause.sld "_DY" "a 30 s delay (_DY)"
  interrupt_case settle.sld "settle" "a 30 s settle pause (_LP)"
fi

if wanted lost; then
  # The unit's pseudo-terminal closes during a pause: a port failure, exit 1.
  start_unit "$ports/com7"
  "$wine" "$bin/romwell-run.exe" --yes -v --port 'COM7?ignore-cts' short-pause.sld >"$run/lost.out" 2>"$run/lost.err" </dev/null &
  run_pid=$!
  tries=0
  until grep -q "_DY" "$run/lost.err" 2>/dev/null || [ "$tries" -ge 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  stop_unit "$unit_pid"
  status=0
  wait "$run_pid" || status=$?
  if [ "$status" -eq 1 ] && grep -qi "port failure\|gone away" "$run/lost.err"; then
    pass "the unit's device goes away: a port failure, exit 1"
  else
    fail "lost device: exit $status"
    cat "$run/lost.err" >&2
  fi
fi

if wanted units; then
  # Two units, each in a thread of the one program; Ctrl-C stops both.
  mkdir -p "$run/store-a" "$run/store-b"
  start_unit "$ports/com7" --store "$run/store-a"
  unit_a=$unit_pid
  start_unit "$ports/com8" --store "$run/store-b"
  unit_b=$unit_pid
  status=0
  rw --yes --port 'COM7?ignore-cts' --port 'COM8?ignore-cts' \
    --record units.jsonl one.sld \
    >"$run/units.out" 2>"$run/units.err" </dev/null || status=$?
  # The units are loaded inside the one program: no second romwell-run.exe was started.
  if [ "$status" -eq 0 ] && same_images "$run/store-a" two-blocks.bin &&
    same_images "$run/store-b" two-blocks.bin &&
    [ "$(grep -c '"event":"end"' units.jsonl)" -ge 2 ]; then
    pass "two units in one program: both images arrive (exit 0)"
  else
    fail "two units: exit $status"
    cat "$run/units.err" >&2
  fi
  "$wine" "$bin/romwell-run.exe" --yes -v --port 'COM7?ignore-cts' --port 'COM8?ignore-cts' pause.sld \
    >"$run/units-int.out" 2>"$run/units-int.err" </dev/null &
  run_pid=$!
  tries=0
  until [ "$(grep -c "_DY" "$run/units-int.err" 2>/dev/null || true)" -ge 2 ] || [ "$tries" -ge 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  started=$(date +%s%N)
  kill -INT "$run_pid" || true
  status=0
  wait "$run_pid" || status=$?
  took=$((($(date +%s%N) - started) / 1000000))
  stop_unit "$unit_a"
  stop_unit "$unit_b"
  if [ "$status" -eq 1 ] && [ "$took" -lt 5000 ] &&
    [ "$(grep -ci "interrupt" "$run/units-int.err")" -ge 2 ]; then
    pass "Ctrl-C stops both units: exit 1 after $took ms"
  else
    fail "Ctrl-C with two units: exit $status after $took ms"
    cat "$run/units-int.err" >&2
  fi
fi

if wanted ser2net; then
  if command -v ser2net >/dev/null; then
    mkdir -p "$run/store-net"
    start_unit "$ports/net-unit" --store "$run/store-net"
    net_unit=$unit_pid
    tcp=$((20000 + RANDOM % 20000))
    cat >"$run/ser2net.yaml" <<EOF
connection: &unit
  accepter: telnet(rfc2217),tcp,127.0.0.1,$tcp
  connector: serialdev,$ports/net-unit,local
  options:
    kickolduser: true
EOF
    ser2net -n -u -c "$run/ser2net.yaml" >"$run/ser2net.log" 2>&1 &
    ser2net_pid=$!
    pids+=("$ser2net_pid")
    sleep 1
    status=0
    ROMWELL_TEST_TIME_SCALE="$short" rw --yes --port "rfc2217://127.0.0.1:$tcp?ignore-cts" uploads.sld \
      >"$run/net.out" 2>"$run/net.err" </dev/null || status=$?
    stop_unit "$ser2net_pid"
    stop_unit "$net_unit"
    if [ "$status" -eq 0 ] && same_images "$run/store-net" empty.bin two-blocks.bin large.bin; then
      pass "through ser2net (rfc2217://): 0, 2001 and 100000 bytes arrive byte for byte"
    else
      fail "ser2net: exit $status"
      cat "$run/net.err" "$run/ser2net.log" >&2
    fi
  else
    fail "ser2net is not installed"
  fi
fi

# --- romwell.exe in automatic mode on a virtual display ---------------------------------------
# A virtual display with a window manager (openbox frames and activates the windows), started
# once, for the windowed tests.
start_display() {
  [ -z "$xvfb_pid" ] || return 0
  display=
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      display=":$n"
      break
    fi
  done
  Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local tries=0
  until [ -e "/tmp/.X11-unix/X${display#:}" ] || [ "$tries" -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  export DISPLAY="$display"
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
  fi
  # A Wine server outlives its programs, and so does the prefix's desktop process (explorer.exe),
  # started by the first program that needs it: one started before the display existed (by the
  # programs above, run without DISPLAY) has no display, and every window asked of it later
  # fails ("CreateWindowEx failed"). A new server starts a new one, on this display.
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  start_wineserver
}
window_named() {
  local id=
  for _ in $(seq 1 300); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
# The picture of one window (with its frame) into FILE.
picture_of() {
  import -display "$display" -window "$1" -frame "$2" 2>/dev/null ||
    import -display "$display" -window "$1" "$2"
}

if wanted desktop; then
  start_display
  mkdir -p "$run/auto" "$run/store-gui"
  sed 's/^Mode=MANUAL\r\?$/Mode=AUTOMATIC/; s/^AutoScript=.*/AutoScript=uploads.sld/' \
    "$run/LoaderDefault.ini" >"$run/auto/LoaderDefault.ini"
  sed 's/^_DM.*//' "$run/uploads.sld" >"$run/auto/uploads.sld"
  cp "$run/empty.bin" "$run/large.bin" "$run/auto/"
  mkdir -p "$run/auto/sub dir"
  cp "$run/two-blocks.bin" "$run/auto/sub dir/second.bin"
  # The unit reads at 20000 bytes a second: the large upload takes some 5 s, long enough for a
  # picture. (A slower reader fails the drain wait: a pseudo-terminal buffers some 16 KiB out of
  # sight of the port's queue.)
  start_unit "$ports/com7" --store "$run/store-gui" --rate 20000
  status=0
  (
    cd "$run/auto"
    ROMWELL_COM7='COM7?ignore-cts' ROMWELL_AUTO_ACCEPT_MESSAGES=1 \
      "$wine" "$bin/romwell.exe" >"$run/desktop.out" 2>"$run/desktop.err" </dev/null
  ) &
  gui_pid=$!
  wait "$gui_pid" || status=$?
  stop_unit "$unit_pid"
  if [ "$status" -eq 0 ] && same_images "$run/store-gui" empty.bin two-blocks.bin large.bin; then
    pass "romwell.exe in automatic mode: three uploads arrive, exit 0"
  else
    fail "romwell.exe automatic mode: exit $status"
    cat "$run/desktop.err" "$ports/com7.err" >&2
  fi
  if [ -n "${ROMWELL_SCREENSHOT:-}" ]; then
    # The picture: the main window of an operator's run (the automatic mode shows only the wait
    # and progress windows during its script), the script opened through its button and the
    # file dialog, every message box answered at once, pictured mid-upload.
    rm -rf "$run/store-shot"
    mkdir -p "$run/store-shot"
    start_unit "$ports/com7" --store "$run/store-shot" --rate 20000
    (
      cd "$run"
      ROMWELL_COM7='COM7?ignore-cts' ROMWELL_AUTO_ACCEPT_MESSAGES=1 \
        "$wine" "$bin/romwell.exe" >"$run/shot.out" 2>"$run/shot.err" </dev/null
    ) &
    shot_pid=$!
    main="$(window_named ':- Romwell$')"
    sleep 2
    xdotool windowactivate --sync "$main" type --delay 80 "ver"
    xdotool key Return
    sleep 0.5
    xdotool mousemove --window "$main" 120 72 click 1
    dialog="$(window_named '^Open$')"
    sleep 0.5
    xdotool windowactivate --sync "$dialog" type --delay 20 "uploads.sld"
    xdotool key Return
    tries=0
    until [ -e "$run/store-shot/image-0003.part" ] || [ "$tries" -ge 600 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    sleep 2
    import -display "$display" -window root "$ROMWELL_SCREENSHOT"
    convert "$ROMWELL_SCREENSHOT" -trim +repage -bordercolor black -border 12 "$ROMWELL_SCREENSHOT"
    until [ -e "$run/store-shot/image-0003.bin" ] || [ "$tries" -ge 900 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    sleep 1
    # Closed as an operator closes it (openbox's Alt+F4); ended by force if it will not go.
    xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$shot_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$shot_pid" 2>/dev/null; then
      fail "romwell.exe did not end when its window was closed"
      "$wineserver" -k >/dev/null 2>&1 || true
      start_wineserver
    fi
    wait "$shot_pid" || true
    stop_unit "$unit_pid"
    if same_images "$run/store-shot" empty.bin two-blocks.bin large.bin; then
      pass "screenshot of romwell.exe mid-upload: $ROMWELL_SCREENSHOT"
    else
      fail "screenshot run: the images did not all arrive"
      cat "$run/shot.err" >&2
    fi
  fi
fi

# --- the first start and the station window, on a virtual display ------------------------------
# ROMWELL_SCREENSHOTS=DIR saves their pictures there: windows-first-start.png (romwell.exe
# double-clicked in a folder without a settings file), windows-station-ports.png (the station
# window's port list as Windows lists the ports) and windows-station.png (a unit loaded).
if wanted first-start; then
  start_display
  # ROMWELL_WINE_FIRST_START_DIR: the folder it starts in (an installed program's Start menu
  # entry starts it in C:\ProgramData\Romwell); else an empty folder of the tests.
  first="${ROMWELL_WINE_FIRST_START_DIR:-$run/first}"
  if [ -z "${ROMWELL_WINE_FIRST_START_DIR:-}" ]; then
    rm -rf "$first"
    mkdir -p "$first"
  fi
  # Unattended, the message goes to standard error: it is the only one, and the first thing said.
  (
    cd "$first"
    ROMWELL_AUTO_ACCEPT_MESSAGES=1 "$wine" "$bin/romwell.exe" >"$run/first.out" 2>"$run/first.err" </dev/null
  ) &
  first_pid=$!
  tries=0
  until grep -q "settings file" "$run/first.err" 2>/dev/null || [ "$tries" -ge 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  main="$(window_named ':- Romwell$')"
  [ -n "$main" ] && xdotool windowactivate --sync "$main" key --clearmodifiers alt+F4 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$first_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$first_pid" 2>/dev/null || true
  wait "$first_pid" 2>/dev/null || true
  messages="$(grep -c '' "$run/first.err" || true)"
  example=ComPort=
  [ -f "$bin/example/LoaderDefault.ini" ] && example='copy the example .*example\\LoaderDefault.ini'
  if grep -q 'found no settings file. It reads .:\\.*LoaderDefault.ini' "$run/first.err" &&
    grep -q "$example" "$run/first.err" && grep -q 'Ports (COM & LPT)' "$run/first.err" &&
    ! grep -qi 'not responding\|communication failed' "$run/first.err"; then
    pass "romwell.exe without a settings file: one message says where it goes ($messages line(s) said)"
  else
    fail "the first start:"
    cat "$run/first.err" >&2
  fi
  if [ -n "${ROMWELL_SCREENSHOTS:-}" ]; then
    mkdir -p "$ROMWELL_SCREENSHOTS"
    shots="$(cd "$ROMWELL_SCREENSHOTS" && pwd)"
    # The message as an operator sees it: romwell.exe started in the folder without the file.
    (
      cd "$first"
      "$wine" "$bin/romwell.exe" >"$run/first-shot.out" 2>"$run/first-shot.err" </dev/null
    ) &
    shot_pid=$!
    box="$(window_named '^Romwell$')"
    sleep 2
    if [ -n "$box" ]; then
      import -display "$display" -window root "$shots/windows-first-start.png"
      convert "$shots/windows-first-start.png" -trim +repage -bordercolor black -border 12 \
        "$shots/windows-first-start.png"
      pass "picture of the first start: $shots/windows-first-start.png"
    else
      fail "no message box at the first start"
    fi
    "$wineserver" -k >/dev/null 2>&1 || true
    wait "$shot_pid" 2>/dev/null || true
    start_wineserver
  fi
fi

if wanted station-window; then
  start_display
  shots=
  if [ -n "${ROMWELL_SCREENSHOTS:-}" ]; then
    mkdir -p "$ROMWELL_SCREENSHOTS"
    shots="$(cd "$ROMWELL_SCREENSHOTS" && pwd)"
  fi
  rm -rf "$run/station" "$run/store-station"
  mkdir -p "$run/station" "$run/store-station"
  cp "$run/one.sld" "$run/two-blocks.bin" "$run/LoaderDefault.ini" "$run/station/"
  # romwell-station.exe, in the station's folder, with these arguments; its window in $window
  # once shown (empty when none came).
  station_window() {
    (
      cd "$run/station"
      # COM7 of the list is the unit's line, which has no CTS under Wine.
      ROMWELL_COM7='COM7?ignore-cts' "$wine" "$bin/romwell-station.exe" "$@" \
        >>"$run/station.out" 2>>"$run/station.err" </dev/null
    ) &
    station_pid=$!
    window="$(window_named '^Romwell Station$')"
    if [ -n "$window" ]; then
      xdotool windowsize "$window" 1100 720 2>/dev/null || true
      sleep 2
    fi
  }
  # Closed as an operator closes it; ended by force if it will not go.
  close_station() {
    [ -n "$window" ] && xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 2>/dev/null
    for _ in $(seq 1 100); do
      kill -0 "$station_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$station_pid" 2>/dev/null; then
      "$wineserver" -k >/dev/null 2>&1 || true
      start_wineserver
    fi
    wait "$station_pid" 2>/dev/null || true
  }
  # The choices: a script named relative to the folder the window started in, COM7 chosen.
  station_window --port COM7 --record shift.jsonl one.sld
  [ -n "$shots" ] && [ -n "$window" ] && picture_of "$window" "$shots/windows-station-ports.png"
  close_station
  choices="$(find "$WINEPREFIX/drive_c/users" -path '*AppData/Roaming/Romwell/romwell-station.ini' | head -1)"
  if [ -n "$choices" ] && grep -q '^script=Z:\\\\.*station\\\\one.sld' "$choices" &&
    grep -q '^record=Z:\\\\.*station\\\\shift.jsonl' "$choices"; then
    pass "romwell-station.exe remembers its choices in %APPDATA%\\Romwell, its files by absolute names"
  else
    fail "the station window's remembered choices:"
    cat "$choices" "$run/station.err" >&2 2>/dev/null || true
  fi
  # The remembered choices, started at once: the unit on COM7 is loaded.
  start_unit "$ports/com7" --store "$run/store-station"
  station_window --start
  tries=0
  until grep -q '"event":"end"' "$run/station/shift.jsonl" 2>/dev/null || [ "$tries" -ge 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  sleep 1
  [ -n "$shots" ] && [ -n "$window" ] && picture_of "$window" "$shots/windows-station.png"
  close_station
  stop_unit "$unit_pid"
  # The unit's adapter as Windows lists it: COM7 (Wine gives its ports no device of the Ports
  # class, so no friendly name and no USB ids).
  if same_images "$run/store-station" two-blocks.bin &&
    grep -q '"adapter":{"device":"COM7"' "$run/station/shift.jsonl"; then
    pass "romwell-station.exe --start loads the unit on COM7; its record names the adapter COM7"
  else
    fail "the station window's load:"
    cat "$run/station.err" >&2
  fi
  [ -z "$shots" ] || pass "pictures of the station window: $shots/windows-station-ports.png, windows-station.png"
fi
unset DISPLAY

if [ "$failures" -gt 0 ]; then
  echo "$failures Wine test(s) failed" >&2
  exit 1
fi
echo "All Wine tests passed."
