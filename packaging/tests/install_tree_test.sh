#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, then the installed tree is checked and run
# (check_installed.sh).
#   install_tree_test.sh BUILD_DIR MAN_PAGES PNG_ICONS DESKTOP "ICON SIZES"   (ON/OFF flags)
set -euo pipefail
build="$1" man="$2" png="$3" desktop="$4" sizes="$5"
here="$(cd "$(dirname "$0")" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" || {
  cat "$prefix.log"
  rm -f "$prefix.log"
  exit 1
}
rm -f "$prefix.log"
args=()
[ "$man" = ON ] && args+=(--man)
[ "$desktop" = ON ] && args+=(--desktop)
[ "$desktop" = ON ] && [ "$png" = ON ] && args+=(--png "$sizes")
"$here/check_installed.sh" "$prefix" "${args[@]}"
