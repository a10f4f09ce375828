#!/usr/bin/env bash
# The leftovers scan's own steps (selecting, grouping, pruning, finishing) against measuring the
# same candidates, on a generated home and root of 20,000 Library entries (folders of about 50
# files) over the 19 locations and 400 installed bundles (kept in BENCH_LEFTOVERS_TREE). The
# metadata search is a stand-in that finds nothing.
# Prints each run's figures and the median ratio; the goal is at most 0.3.
#   scripts/bench-leftovers.sh [RUNS (default 5)]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build-bench}
tree=${BENCH_LEFTOVERS_TREE:-/tmp/vantorel-bench-leftovers}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" leftovers_bench >/dev/null
bench="$PWD/$build/core/leftovers_bench"
"$bench" generate "$tree"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexit 0\n' >"$work/mdfind"
chmod 755 "$work/mdfind"
export VANTOREL_TOOL_MDFIND="$work/mdfind" HOME="$tree/home"

# Warm the caches.
"$bench" steps "$tree" >/dev/null

echo "root: $tree ($(nproc) online processors, $runs runs, warm cache)"
for _ in $(seq "$runs"); do "$bench" steps "$tree"; done | tee "$work/steps"
"$bench" scan "$tree"
ratios=$(awk '/steps\/measuring/ { print $NF }' "$work/steps" | sort -n)
count=$(printf '%s\n' "$ratios" | wc -l)
median=$(printf '%s\n' "$ratios" | sed -n "$(( (count + 1) / 2 ))p")
echo "median steps/measuring $median over $count runs (goal: at most 0.3)"
