#!/usr/bin/env bash
# Checks an installed Romwell under PREFIX: the files are in place; the installed programs
# answer --version (the desktop program without a display); the installed romwell-run runs the
# installed demo against the installed virtual unit on a pseudo-terminal; the manual pages read
# with man -l; the completion sets itself up; the desktop entry and the metainfo validate.
#   check_installed.sh PREFIX [--man] [--png "16 32 ..."] [--desktop]
set -euo pipefail
prefix="$1"
shift
want_man=0 want_desktop=0 png_sizes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --man) want_man=1 ;;
    --desktop) want_desktop=1 ;;
    --png) png_sizes="$2"; shift ;;
    *) echo "check_installed.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

bin="$prefix/bin"
share="$prefix/share"
doc="$share/doc/romwell"
programs=(romwell-run romwell-unit)
[ "$want_desktop" = 1 ] && programs+=(romwell romwell-station)
# The hub is built where Qt HTTP Server and Qt SQL are.
[ -x "$bin/romwell-hub" ] && programs+=(romwell-hub)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
need() {
  local file
  for file in "$@"; do
    [ -f "$file" ] || fail "not installed: $file"
  done
}
contains() {  # contains TEXT WHAT DESCRIPTION
  grep -qF -- "$2" <<<"$1" || fail "$3 does not contain '$2':
$1"
}

echo "== files under $prefix"
for program in "${programs[@]}"; do
  [ -x "$bin/$program" ] || fail "not installed: $bin/$program"
  [ "$want_man" = 1 ] && need "$share/man/man1/$program.1.gz"
done
for program in "${programs[@]}"; do
  need "$share/bash-completion/completions/$program"
done
need "$doc/README.md" "$doc/copyright" "$doc/changelog.gz" "$doc/demo/LoaderDefault.ini" \
  "$doc/demo/demo.sld" "$doc/demo/demo-image.bin" "$doc/demo/README"
# Every file the installed README links (screenshots, the architecture) is installed beside it.
while IFS= read -r link; do
  [ -f "$doc/$link" ] || fail "the installed README links $link, which is not installed"
done < <(grep -oE '\]\([^):#]+\)' "$doc/README.md" | sed 's/^](//; s/)$//' | sort -u)
contains "$(cat "$doc/copyright")" "License: Expat" "the copyright file"
contains "$(cat "$doc/copyright")" "LGPL-3" "the copyright file"

echo "== versions"
# The desktop program answers without a window: no display, no platform named.
version_of() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$1" --version </dev/null
}
first_version=""
for program in "${programs[@]}"; do
  line="$(version_of "$program")" || fail "$program --version failed"
  echo "$line"
  [[ $line =~ ^$program\ ([0-9][0-9.]*)$ ]] || fail "$program --version printed '$line'"
  [ -z "$first_version" ] && first_version="${BASH_REMATCH[1]}"
  [ "${BASH_REMATCH[1]}" = "$first_version" ] || fail "$program has version ${BASH_REMATCH[1]}"
done
help="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/romwell-unit" --help)"
contains "$help" "-V, --version" "romwell-unit --help"

if [ "$want_man" = 1 ]; then
  echo "== manual pages"
  for program in "${programs[@]}"; do
    page="$(LC_ALL=C MANWIDTH=80 man -P cat -l "$share/man/man1/$program.1.gz" 2>/dev/null)" ||
      fail "man -l $program.1.gz failed"
    for heading in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
      contains "$page" "$heading" "the manual page of $program"
    done
    contains "$page" "$program - " "the NAME of $program"
    contains "$page" "share/doc/romwell/README.md" "the manual page of $program"
    echo "$program(1): $(grep -c . <<<"$page") lines"
  done
  run_page="$(LC_ALL=C MANWIDTH=80 man -P cat -l "$share/man/man1/romwell-run.1.gz" 2>/dev/null)"
  for text in "--port" "ROMWELL_COM" "LoaderDefault.ini"; do
    contains "$run_page" "$text" "the manual page of romwell-run"
  done
fi

echo "== bash completion"
for program in "${programs[@]}"; do
  registered="$(bash --norc --noprofile -c \
    "source '$share/bash-completion/completions/$program'; complete -p $program")" ||
    fail "no completion for $program after sourcing it"
  echo "$registered"
done

if [ "$want_desktop" = 1 ]; then
  echo "== desktop entry, icons, metainfo"
  desktop="$share/applications/romwell.desktop"
  metainfo="$share/metainfo/org.example.romwell.metainfo.xml"
  need "$desktop" "$share/icons/hicolor/scalable/apps/romwell.svg" "$metainfo"
  grep -qx "Exec=romwell" "$desktop" || fail "$desktop does not run romwell"
  grep -qx "Icon=romwell" "$desktop" || fail "$desktop does not name the icon romwell"
  for size in $png_sizes; do
    png="$share/icons/hicolor/${size}x$size/apps/romwell.png"
    need "$png"
    file "$png" | grep -q "PNG image data, $size x $size," || fail "$png: $(file "$png")"
  done
  station="$share/applications/romwell-station.desktop"
  need "$station"
  grep -qx "Exec=romwell-station" "$station" || fail "$station does not run romwell-station"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
    desktop-file-validate "$station" || fail "desktop-file-validate $station"
  else
    echo "(desktop-file-validate not installed: desktop entry not validated)"
  fi
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --no-color "$metainfo" ||
      fail "appstreamcli validate $metainfo"
    # Every program is named, and both desktop entries launch from it.
    for program in "${programs[@]}"; do
      grep -qF "<binary>$program</binary>" "$metainfo" || fail "$metainfo does not name $program"
    done
    for entry in romwell.desktop romwell-station.desktop; do
      grep -qF ">$entry</launchable>" "$metainfo" || fail "$metainfo does not launch $entry"
    done
  else
    echo "(appstreamcli not installed: metainfo not validated)"
  fi
fi

echo "== the demo, run by the installed programs"
work="$(mktemp -d)"
unit_pid=""
cleanup() {
  [ -n "$unit_pid" ] && kill "$unit_pid" 2>/dev/null && wait "$unit_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cp -r "$doc/demo/." "$work/"
mkdir "$work/received"
"$bin/romwell-unit" --link "$work/unit" --store "$work/received" \
  >"$work/unit.out" 2>"$work/unit.err" &
unit_pid=$!
for _ in $(seq 1 100); do
  [ -e "$work/unit" ] && break
  kill -0 "$unit_pid" 2>/dev/null || fail "romwell-unit ended: $(cat "$work/unit.err")"
  sleep 0.05
done
[ -e "$work/unit" ] || fail "romwell-unit made no link: $(cat "$work/unit.err")"
# COM2 names nothing: no real serial port is ever opened. The demo passes the README's
# production command (--yes --strict, no terminal), and its check agrees.
status=0
(cd "$work" && "$bin/romwell-run" --check --strict demo.sld </dev/null >"$work/check.out" \
  2>"$work/check.err") || status=$?
[ "$status" -eq 0 ] || fail "romwell-run --check --strict demo.sld ended with status $status:
$(cat "$work/check.err")"
(cd "$work" && ROMWELL_COM1="$work/unit" ROMWELL_COM2="$work/no-such-com2" \
  timeout 120 "$bin/romwell-run" --yes --strict demo.sld </dev/null >"$work/run.out" \
  2>"$work/run.err") || status=$?
[ "$status" -eq 0 ] || fail "romwell-run --yes --strict demo.sld ended with status $status:
$(cat "$work/run.err")"
for _ in $(seq 1 100); do
  grep -q " OK$" "$work/unit.out" && break
  sleep 0.05
done
grep -q "^image address=0x8000 size=5000 .* OK$" "$work/unit.out" ||
  fail "the unit did not receive the image: $(cat "$work/unit.out" "$work/unit.err")"
cmp "$work/received/image-0001.bin" "$doc/demo/demo-image.bin" ||
  fail "the image the unit received differs from demo-image.bin"
echo "romwell-run: status 0; the unit: $(cat "$work/unit.out")"
echo "installed Romwell under $prefix: every check passed"
