#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   fuzz/run.sh [SECONDS_PER_TARGET]   (default 20)
# Corpora grow in fuzz/corpus/<target>; anything found is left as crash-* in the build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipping"
  exit 0
fi
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
for target in script settings matcher; do
  work="$build/run-$target"
  mkdir -p "$work" "$build/corpus-$target"
  echo "fuzz: $target for ${seconds}s"
  (cd "$work" && "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$build/corpus-$target" "$root/fuzz/corpus/$target" 2>&1 | tail -n 3)
done
