#!/usr/bin/env bash
# Moving many folders to the Trash with few and with thousands of volumes mounted (a container
# host has thousands): every folder is checked for a volume mounted inside it. Each run is one
# process in a private mount namespace of its own holding MOUNTS more tmpfs volumes, timing one
# removal of FOLDERS folders; runs are interleaved pairs (A B A B ...), and each row gives the
# median time per folder of each side and the median of the pair ratios B/A, with the load
# average. Needs root (the volumes are mounted in the run's own namespace, never here).
#   scripts/bench-removal.sh [FOLDERS (default 300)] [PAIRS (default 5)]
# Environment: BENCH_FEW (default 20) and BENCH_MANY (default 3000) are the two numbers of
# volumes; BENCH_LAYOUTS (default "shared spread") the layouts measured: all volumes in one
# folder, or each in a folder of its own (volumes/N/merged, as a container host has them); BENCH_BASE=REV also builds the same benchmark at revision REV (from `git archive`,
# into a temporary folder) and adds rows comparing it with this tree (A = REV, B = this tree);
# BUILD_DIR (default build-bench) is where this tree is built.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh
folders=${1:-300}
pairs=${2:-5}
few=${BENCH_FEW:-20}
many=${BENCH_MANY:-3000}
base=${BENCH_BASE:-}
build=${BUILD_DIR:-build-bench}
layouts=${BENCH_LAYOUTS:-shared spread}

if [[ $(id -u) != 0 ]]; then
  echo "bench-removal: needs root to mount volumes in a private namespace" >&2
  exit 1
fi

configure() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
    -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
  ninja -C "$2" -j"${BENCH_JOBS:-4}" removal_bench >/dev/null
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/removal-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
configure . "$build"
current="$PWD/$build/core/removal_bench"
if [[ -n $base ]]; then
  mkdir "$scratch/base"
  git archive "$base" | tar -x -C "$scratch/base"
  cp core/bench/removal_bench.cpp "$scratch/base/core/bench/"
  configure "$scratch/base" "$scratch/base/build"
  before="$scratch/base/build/core/removal_bench"
fi

# per_folder BENCH MOUNTS: microseconds per folder of one run in $layout (fails when not every
# folder went).
per_folder() {
  rm -rf "$scratch/run"
  local out
  out=$("$1" trash "$scratch/run" "$folders" "$2" "$layout")
  awk -v line="$out" 'BEGIN { match(line, /per_folder_ms=[0-9.]+/);
    print substr(line, RSTART + 14, RLENGTH - 14) * 1000 }'
}

# pair_row LABEL BENCH_A MOUNTS_A BENCH_B MOUNTS_B (the benchmarks' paths hold no blanks)
pair_row() {
  interleaved_row "$1" "µs per folder" "per_folder $2 $3" "per_folder $4 $5"
}

echo "Trash moves of $folders folders, $pairs interleaved pairs; microseconds per folder"
printf '%-42s %12s %12s %10s\n' "A vs B" "A" "B" "B/A"
for layout in $layouts; do
  pair_row "$few vs $many volumes, $layout" "$current" "$few" "$current" "$many"
  if [[ -n $base ]]; then
    pair_row "$base vs this tree, $few, $layout" "$before" "$few" "$current" "$few"
    pair_row "$base vs this tree, $many, $layout" "$before" "$many" "$current" "$many"
  fi
done
