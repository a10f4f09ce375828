#!/usr/bin/env bash
# The inventory scan over every manager on a large home, against doing its work one step after
# another: the tool runs the scan makes (probes' "--version", the listers' commands) replayed in
# sequence, `du -sxB1` over every location and entry path the scan found, and measuring the same
# size paths alone (warm cache, median of RUNS runs each). Checks every entry's bytes against
# one `du -sxB1` per size path and prints the ratios and the scan's peak memory.
#   scripts/bench-packages.sh [RUNS (default 5)]
# The home (the fixture builder's real installs plus generated stores of about 500,000 files)
# is built once and reused: BENCH_PACKAGES_HOME (default /tmp/vantorel-bench-packages).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build-bench-packages}
root=${BENCH_PACKAGES_HOME:-/tmp/vantorel-bench-packages}

# RelWithDebInfo (-O2): the build type of the tests. The benchmark links the tests' fixture
# builder, so the tests are configured too.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_BUILD_UI=OFF \
  -DVANTOREL_BUILD_APP=OFF >/dev/null
ninja -C "$build" -j4 packages_bench >/dev/null
bench="$PWD/$build/core/packages_bench"

if [[ ! -f "$root/env" ]]; then
  rm -rf "$root"
  mkdir -p "$root"
  chmod 755 "$root"
  start=$(date +%s)
  "$bench" build "$root"
  echo "built $root in $(( $(date +%s) - start )) s"
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" scan "$root" "$runs" >"$out" 2>"$out.runs" || status=$?
cat "$out"
value() { awk -v k="$1" '$1 == k { print $2 }' "$out"; }
scan=$(value scan_ms)
tools=$(value tools_ms)
slowest=$(value slowest_tool_ms)
du=$(value du_ms)
measure=$(value measure_ms)
awk -v s="$scan" -v t="$tools" -v d="$du" -v w="$slowest" -v m="$measure" 'BEGIN {
  seq = t + d; bound = (w > m ? w : m)
  printf "sequence_ms %.1f (tool runs %.1f + du %.1f)\n", seq, t, d
  printf "sequence/scan %.2f (goal >= 2)\n", seq / s
  printf "scan/max(slowest tool, measuring) %.2f (goal <= 1.5)\n", s / bound
}'
grep '^mismatch' "$out.runs" || echo "every entry's bytes equal du -sxB1 of its size paths"
rm -f "$out.runs"
exit "${status:-0}"
