#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: installed with msiexec /i ... /qn,
# the installed programs run (--version, --help, an upload through a COM port mapped onto a
# pseudo-terminal: scripts/wine-tests.sh on the installed folder), the Start menu's entries and
# the registry's keys there; a newer version's installer replaces it (one product, the newer
# files); msiexec /x leaves nothing behind (the install folder, the entries, the keys).
#   scripts/msi-tests.sh MSI NEWER_MSI UNIT WORK_DIR
# MSI and NEWER_MSI are two builds of the installer, the second of a higher version; UNIT is the
# Linux romwell-unit; WORK_DIR gets the prefix (msi-prefix/) and the work files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
msi="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
newer="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
unit="$3"
work="$4"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
# No menu entries of the Linux desktop made from the Start menu's (winemenubuilder).
export WINEPREFIX="$work/msi-prefix" WINEDEBUG=-all WINEARCH=win64 \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k 2>/dev/null || true' EXIT

failures=0
pass() { echo "  ok    $1"; }
fail() {
  echo "  FAIL  $1" >&2
  failures=$((failures + 1))
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
# The registry as the Wine server has written it out.
registry() {
  "$wineserver" -w 2>/dev/null || true
  cat "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" 2>/dev/null
}

rm -rf "$WINEPREFIX"
"$wine" wineboot --init >"$work/wineboot.log" 2>&1 || {
  cat "$work/wineboot.log" >&2
  exit 1
}
"$wineserver" -w
drive="$WINEPREFIX/drive_c"
installed="$drive/Program Files/Romwell"
machine_menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Romwell"
user_menu="$drive/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Romwell"
menu="$machine_menu"
data="$drive/ProgramData/Romwell"
registry >"$work/registry-before.txt"

echo "The installer under Wine ($(basename "$msi")):"
status=0
"$wine" msiexec /i "$(windows_path "$msi")" /qn >"$work/install.log" 2>&1 || status=$?
"$wineserver" -w
if [ "$status" -eq 0 ] && [ -f "$installed/romwell.exe" ] && [ -f "$installed/romwell-run.exe" ] &&
  [ -f "$installed/romwell-station.exe" ] && [ -f "$installed/platforms/qwindows.dll" ] &&
  [ -f "$installed/example/LoaderDefault.ini" ] && [ ! -e "$installed/LoaderDefault.ini" ] &&
  [ -d "$data" ]; then
  pass "msiexec /i /qn: the programs in Program Files\\Romwell, ProgramData\\Romwell made"
else
  fail "install: exit $status"
  cat "$work/install.log" >&2
  ls -la "$installed" >&2 || true
fi
# The package is for every user (ALLUSERS=1): Windows puts its entries into the machine's Start
# menu. Wine's msiexec puts them into the installing user's: either is taken here.
[ -d "$menu" ] || menu="$user_menu"
entries=0
for entry in "Romwell.lnk" "Romwell Station.lnk" "Romwell Command Prompt.lnk"; do
  [ -f "$menu/$entry" ] && entries=$((entries + 1))
done
if [ "$entries" -eq 3 ]; then
  pass "the Start menu's three entries (${menu#"$drive"/})"
else
  fail "Start menu: $entries of 3 entries in $menu"
  find "$drive" -name "*.lnk" >&2
fi
# The console's entry puts the install folder before the user's PATH in that console only.
if grep -aq 'PATH=C:\\Program Files\\Romwell\\;%PATH%' <(tr -d '\0' <"$menu/Romwell Command Prompt.lnk"); then
  pass "the command prompt's entry: the install folder before its own PATH"
else
  fail "the command prompt's entry does not set its PATH:"
  tr -d '\0' <"$menu/Romwell Command Prompt.lnk" | strings >&2
fi
after="$(registry)"
if grep -q 'App Paths\\\\romwell-run.exe' <<<"$after" &&
  grep -q '"Path"="C:\\\\Program Files\\\\Romwell\\\\"' <<<"$after" &&
  [ "$(grep '^"PATH"=' <<<"$after")" = "$(grep '^"PATH"=' "$work/registry-before.txt")" ]; then
  pass "App Paths for romwell-run.exe; no PATH variable changed"
else
  fail "the registry after the install:"
  grep -i romwell <<<"$after" >&2 || true
fi

# The installed programs, as wine-tests.sh runs a folder of them (ROMWELL_SCREENSHOTS passes on).
# romwell.exe started as the Start menu starts it, in ProgramData\Romwell, where no settings
# file is yet: it says where the file goes and names the installed example.
if ROMWELL_WINE_WORK="$work/installed-tests" ROMWELL_WINE_FIRST_START_DIR="$data" \
  ROMWELL_WINE_TESTS="version help upload first-start" \
  "$root/scripts/wine-tests.sh" "$installed" "$unit" "$WINEPREFIX"; then
  pass "the installed programs: --version, --help, an upload through COM7, the first start"
else
  fail "the installed programs' tests"
fi

# A newer version replaces this one: one product installed, the newer one.
status=0
"$wine" msiexec /i "$(windows_path "$newer")" /qn >"$work/upgrade.log" 2>&1 || status=$?
"$wineserver" -w
upgraded="$(registry)"
products="$(grep -c '"PackageName"="romwell-.*-windows-x64.msi"' <<<"$upgraded" || true)"
if [ "$status" -eq 0 ] && [ "$products" -eq 1 ] &&
  grep -qF "\"PackageName\"=\"$(basename "$newer")\"" <<<"$upgraded" &&
  [ -f "$installed/romwell-run.exe" ]; then
  pass "the newer installer ($(basename "$newer")) replaces the older one: one product"
else
  fail "upgrade: exit $status, $products products registered"
  cat "$work/upgrade.log" >&2
fi

# The uninstall leaves nothing of Romwell: no folder, no entry, no key.
status=0
"$wine" msiexec /x "$(windows_path "$newer")" /qn >"$work/uninstall.log" 2>&1 || status=$?
"$wineserver" -w
left=()
[ -e "$installed" ] && left+=("$installed")
[ -e "$machine_menu" ] && left+=("$machine_menu")
[ -e "$data" ] && left+=("$data")
[ -e "$user_menu" ] && left+=("$user_menu")
# Lines of the registry naming Romwell that were not there before the install (the tests' own
# port map, HKLM\Software\Wine\Ports, names their work folder: not the installer's).
named_romwell() { grep -i 'romwell' "$1" | grep -v '^"COM[0-9]*"=' | LC_ALL=C sort -u || true; }
registry >"$work/registry-after.txt"
new_keys="$(LC_ALL=C comm -13 <(named_romwell "$work/registry-before.txt") \
  <(named_romwell "$work/registry-after.txt"))"
[ -n "$new_keys" ] && left+=("registry: $(head -3 <<<"$new_keys" | tr '\n' ' ')")
if [ "$status" -eq 0 ] && [ "${#left[@]}" -eq 0 ]; then
  pass "msiexec /x /qn: nothing left (install folder, Start menu, ProgramData, registry)"
else
  fail "uninstall: exit $status, left behind: ${left[*]}"
  cat "$work/uninstall.log" >&2
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures installer test(s) failed" >&2
  exit 1
fi
echo "All installer tests passed."
