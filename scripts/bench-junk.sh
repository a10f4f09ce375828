#!/usr/bin/env bash
# The junk scan's body (no tools) against the bare parallel sizing of the same item paths (the
# floor) and `du -sxB1` of those paths, on a generated home of about FILES files under the
# rules' folders, in the same run: the three totals must agree; prints best times of RUNS (warm
# cache) and the ratios.
#   scripts/bench-junk.sh [FILES (default 300000)] [RUNS (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-300000}
runs=${2:-3}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" -j4 junk_bench >/dev/null
bench="$build/core/junk_bench"

home=$(mktemp -d "${TMPDIR:-/tmp}/junk-bench.XXXXXX")
trap 'rm -rf "$home"' EXIT
"$bench" generate "$home" "$files"

out=$("$bench" run "$home" "$runs")
line=$(head -n1 <<<"$out")
mapfile -t paths < <(sed -n '/^paths:$/,$p' <<<"$out" | tail -n +2)

# Warm once, then time du over the same item paths.
du -sxB1 -c "${paths[@]}" >/dev/null
du_best=""
du_bytes=""
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  du_bytes=$(du -sxB1 -c "${paths[@]}" | tail -n1 | cut -f1)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [[ -z "$du_best" || "$ms" -lt "$du_best" ]]; then du_best=$ms; fi
done

field() { sed -E "s/.*$1=([0-9.]+).*/\1/" <<<"$line"; }
scan_bytes=$(field scan_bytes)
floor_bytes=$(field floor_bytes)
scan_ms=$(field scan_ms)
floor_ms=$(field floor_ms)

echo "junk scan:  $line"
echo "du -sxB1:   bytes=$du_bytes best_ms=$du_best (${#paths[@]} item paths)"
status=0
if [[ "$scan_bytes" != "$floor_bytes" || "$scan_bytes" != "$du_bytes" ]]; then
  echo "MISMATCH: scan $scan_bytes, floor $floor_bytes, du $du_bytes bytes" >&2
  status=1
fi
awk -v s="$scan_ms" -v f="$floor_ms" -v d="$du_best" -v c="$(nproc)" 'BEGIN {
  if (s <= 0) s = 0.1; if (f <= 0) f = 0.1; if (d <= 0) d = 0.1;
  printf "scan / floor = %.2f (goal <= 1.2); du / scan = %.2f (goal > 1); %d cores\n", s / f, d / s, c }'
exit $status
