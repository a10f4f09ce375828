#!/usr/bin/env bash
# Tree sizing against `du -sxB1` on one generated tree, in the same run: the totals must agree
# exactly; prints both times (best of RUNS, warm cache) and their ratio.
#   scripts/bench-measure.sh [FILES (default 200000)] [RUNS (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
runs=${2:-3}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" measure_bench >/dev/null
bench="$build/core/measure_bench"

tree=$(mktemp -d "${TMPDIR:-/tmp}/measure-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT
"$bench" generate "$tree/t" "$files"

# Warm the caches once for both.
du -sxB1 "$tree/t" >/dev/null
"$bench" measure "$tree/t" 1 >/dev/null

du_bytes=""
du_best=""
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  du_bytes=$(du -sxB1 "$tree/t" | cut -f1)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [[ -z "$du_best" || "$ms" -lt "$du_best" ]]; then du_best=$ms; fi
done

line=$("$bench" measure "$tree/t" "$runs")
ours_bytes=$(sed -E 's/.*bytes=([0-9]+).*/\1/' <<<"$line")
ours_ms=$(sed -E 's/.*best_ms=([0-9.]+).*/\1/' <<<"$line")

echo "measure_tree: $line"
echo "du -sxB1:     bytes=$du_bytes best_ms=$du_best"
if [[ "$ours_bytes" != "$du_bytes" ]]; then
  echo "MISMATCH: measure_tree $ours_bytes bytes, du $du_bytes bytes" >&2
  exit 1
fi
awk -v d="$du_best" -v o="$ours_ms" 'BEGIN {
  if (o <= 0) o = 0.1; if (d <= 0) d = 0.1;
  printf "totals agree; du time / measure_tree time = %.2f (%d cores)\n", d / o, 0 }' |
  sed "s/(0 cores)/($(nproc) cores)/"
