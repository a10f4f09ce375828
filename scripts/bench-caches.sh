#!/usr/bin/env bash
# The caches listing against the bare parallel sizing of the same removal paths (the floor) and
# `du -sxB1` of those paths, on a generated XDG cache folder of 1,000 folders holding FILES
# files, with sandbox caches and logs beside it, in the same run: the three totals must agree;
# prints best times of RUNS (warm cache) and the ratios.
#   scripts/bench-caches.sh [FILES (default 300000)] [RUNS (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-300000}
runs=${2:-3}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" -j4 caches_bench >/dev/null
bench="$build/core/caches_bench"

home=$(mktemp -d "${TMPDIR:-/tmp}/caches-bench.XXXXXX")
trap 'rm -rf "$home"' EXIT
"$bench" generate "$home" "$files"

out=$("$bench" run "$home" "$runs")
line=$(head -n1 <<<"$out")
mapfile -t paths < <(sed -n '/^paths:$/,$p' <<<"$out" | tail -n +2)

# Warm once, then time du over the same removal paths.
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
list_bytes=$(field list_bytes)
floor_bytes=$(field floor_bytes)
list_ms=$(field list_ms)
floor_ms=$(field floor_ms)

echo "caches listing: $line"
echo "du -sxB1:       bytes=$du_bytes best_ms=$du_best (${#paths[@]} removal paths)"
status=0
if [[ "$list_bytes" != "$floor_bytes" || "$list_bytes" != "$du_bytes" ]]; then
  echo "MISMATCH: listing $list_bytes, floor $floor_bytes, du $du_bytes bytes" >&2
  status=1
fi
awk -v s="$list_ms" -v f="$floor_ms" -v d="$du_best" -v c="$(nproc)" 'BEGIN {
  if (s <= 0) s = 0.1; if (f <= 0) f = 0.1; if (d <= 0) d = 0.1;
  printf "listing / floor = %.2f (goal <= 1.2); du / listing = %.2f; %d cores\n", s / f, d / s, c }'
exit $status
