#!/usr/bin/env bash
# The disk scanner against du, ncdu, gdu and the bare system-call walk on one generated tree
# (500,000 files in 50,000 folders, mixed sizes, some hard links), warm cache, same run.
# Prints the median wall time and peak memory of each, the ratios, and the latency of one
# map folder (space_children, limit 400) on a 1,000,000-node tree.
#   scripts/bench-scan.sh [RUNS (default 5)]
# The tree is generated once and reused: BENCH_TREE (default /tmp/vantorel-bench-tree).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build-bench}
tree=${BENCH_TREE:-/tmp/vantorel-bench-tree}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" scan_bench space_children_bench >/dev/null
bench="$PWD/$build/core/scan_bench"
children_bench="$PWD/$build/app/space_children_bench"

"$bench" generate "$tree"

# Warm the caches (inodes and folders) for everyone.
du -sxB1 "$tree" >/dev/null
"$bench" scan "$tree" >/dev/null

results=$(mktemp)
trap 'rm -f "$results"' EXIT

# run NAME COMMAND...: RUNS timed runs; median wall ms and the largest peak RSS (KiB).
run() {
  local name=$1
  shift
  local times=() peak=0 out
  for _ in $(seq "$runs"); do
    local start end rss
    start=$(date +%s%N)
    out=$( { /usr/bin/time -f 'RSS %M' "$@" >/dev/null; } 2>&1 | grep '^RSS' )
    end=$(date +%s%N)
    rss=${out#RSS }
    times+=($(( (end - start) / 1000 )))
    (( rss > peak )) && peak=$rss
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  printf '%s %s %s\n' "$name" "$median" "$peak" >>"$results"
}

run vantorel "$bench" scan "$tree"
run bare "$bench" bare "$tree"
run du du -sxB1 "$tree"
run ncdu ncdu -0 -o /dev/null "$tree"
run gdu gdu -npcs "$tree"

echo "tree: $tree ($(nproc) online processors, $runs runs each, warm cache)"
echo "scan: $("$bench" scan "$tree")"
echo "du -sxB1: $(du -sxB1 "$tree" | cut -f1) bytes"
echo "find -xdev files: $(find "$tree" -xdev ! -type d -printf '%i\n' | sort -u | wc -l)"
awk '
  { name[NR] = $1; us[$1] = $2; rss[$1] = $3 }
  END {
    printf "%-10s %12s %12s %14s\n", "tool", "median ms", "peak RSS MiB", "vs vantorel"
    for (i = 1; i <= NR; i++) {
      n = name[i]
      printf "%-10s %12.1f %12.1f %13.2fx\n", n, us[n] / 1000, rss[n] / 1024, us[n] / us["vantorel"]
    }
    printf "goal: gdu / vantorel = %.2f (at least 4)\n", us["gdu"] / us["vantorel"]
    printf "goal: vantorel / bare = %.2f (at most 1.5)\n", us["vantorel"] / us["bare"]
    printf "goal: vantorel peak %.1f MiB below ncdu %.1f MiB\n", rss["vantorel"] / 1024, rss["ncdu"] / 1024
  }' "$results"
"$children_bench" 200
