#!/usr/bin/env bash
# Builds everything and runs every benchmark; the table goes to the terminal and, with the
# machine's description, to bench/RESULTS.md.
#   bench/run.sh [--quick]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release
results="$root/bench/RESULTS.md"
[ "${1:-}" = "--quick" ] && results="$root/build-bench/bench-quick.md"
"$root/build-bench/bin/romwell-bench" "$@" --write "$results"
echo "Written: $results"
