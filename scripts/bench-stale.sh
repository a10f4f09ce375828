#!/usr/bin/env bash
# The unused-folder scan against the scan alone, du and find on the scanner benchmark's tree
# (see bench-scan.sh), aged once with modification times spread over three years. The
# metadata program is an instant stand-in that answers no date and logs its runs.
# Prints the median wall time of each, the ratios and the metadata-program runs per job.
#   scripts/bench-stale.sh [RUNS (default 5)]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build-bench}
tree=${BENCH_TREE:-/tmp/vantorel-bench-tree}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" scan_bench stale_bench >/dev/null
scan_bench="$PWD/$build/core/scan_bench"
bench="$PWD/$build/core/stale_bench"

"$scan_bench" generate "$tree"
"$bench" age "$tree"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/mdls" <<SH
#!/bin/sh
shift 3
echo "\$#" >> "$work/mdls.log"
for p in "\$@"; do printf '(null)\0'; done
SH
chmod 755 "$work/mdls"
export VANTOREL_TOOL_MDLS="$work/mdls"

# Warm the caches for everyone.
du -sxB1 "$tree" >/dev/null
"$bench" scan "$tree" >/dev/null

results="$work/results"
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"

# mdls_runs MIN_BYTES: one job, then how many metadata runs it made and how many paths they held.
mdls_runs() {
  : >"$work/mdls.log"
  local out
  out=$("$bench" job "$tree" "$1")
  echo "job at minBytes $1: $out; metadata runs: $(wc -l <"$work/mdls.log"), paths asked: $(awk '{ s += $1 } END { print s + 0 }' "$work/mdls.log"), largest run: $(sort -n "$work/mdls.log" | tail -1)"
}

run scan "$bench" scan "$tree"
run job-100MB "$bench" job "$tree" 100000000
run job-1MB "$bench" job "$tree" 1000000
run du du -xB1 "$tree"
run find find "$tree" -xdev -type d -mtime +180

echo "tree: $tree ($(nproc) online processors, $runs runs each, warm cache)"
mdls_runs 100000000
mdls_runs 1000000
echo "scan alone: $("$bench" scan "$tree")"
echo "find -type d -mtime +180: $(find "$tree" -xdev -type d -mtime +180 | wc -l) folders"
awk '
  { name[NR] = $1; us[$1] = $2 }
  END {
    printf "%-10s %12s %12s\n", "run", "median ms", "vs scan"
    for (i = 1; i <= NR; i++) {
      n = name[i]
      printf "%-10s %12.1f %11.2fx\n", n, us[n] / 1000, us[n] / us["scan"]
    }
    printf "goal: job-100MB / scan = %.2f (at most 1.2)\n", us["job-100MB"] / us["scan"]
    printf "goal: job-1MB / scan = %.2f (at most 1.2)\n", us["job-1MB"] / us["scan"]
  }' "$results"
