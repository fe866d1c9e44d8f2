#!/usr/bin/env bash
# Installs what is missing and builds Romwell.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/build.sh" "$root/build"
echo "Built: $root/build/bin"
