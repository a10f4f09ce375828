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
#
# Deleting deep and wide trees, against `rm -rf` of the same tree (no root needed):
#   scripts/bench-removal.sh deep [LEVELS (default 100000)] [PAIRS (default 3)]
# makes a chain of LEVELS folders with a file at the bottom, and a wide tree of LEVELS files
# (100 to a folder), and deletes each with the delete walk and with `rm -rf` in interleaved
# pairs, each run on a fresh copy of the tree; each row gives the median wall time and peak
# memory (maximum resident set) of both sides and the median of the pair ratios, with the load.
# Last, Stop 0.3 s into the removal's delete of each tree: the time from the Stop to the
# removal's answer (median of PAIRS runs), what it had freed, and that the rest was left.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-lib.sh

if [[ ${1:-} == deep ]]; then
  levels=${2:-100000}
  pairs=${3:-3}
  release_bench removal_bench
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/removal-bench.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  # timed SHAPE COMMAND...: "SECONDS KILOBYTES" of one run on a fresh tree; fails when the
  # tree is not gone afterwards.
  timed() {
    local shape=$1
    shift
    rm -rf "$scratch/run"
    "$bench" make "$shape" "$scratch/run" "$levels"
    sync
    /usr/bin/time -o "$scratch/time" -f '%e %M' "$@" >/dev/null
    if [[ -e $scratch/run/tree ]]; then
      echo "bench-removal: $* left the tree behind" >&2
      exit 1
    fi
    tail -n1 "$scratch/time"
  }
  echo "Deleting trees of $levels, $pairs interleaved pairs (A: rm -rf, B: the delete walk)"
  printf '%-22s %9s %9s %7s %10s %10s %7s   %s\n' shape "A s" "B s" "B/A" "A MiB" "B MiB" "B/A" load
  for shape in chain wide; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    as=() bs=() am=() bm=() rt=() rm_=()
    for _ in $(seq "$pairs"); do
      read -r ta ma < <(timed "$shape" rm -rf "$scratch/run/tree")
      read -r tb mb < <(timed "$shape" "$bench" delete "$scratch/run")
      as+=("$ta") bs+=("$tb") am+=("$ma") bm+=("$mb")
      rt+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.3f", (a > 0 ? b / a : 0) }')")
      rm_+=("$(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.3f", b / a }')")
    done
    printf '%-22s %9.2f %9.2f %6.2fx %10.1f %10.1f %6.2fx   %s-%s\n' "$shape $levels" \
      "$(printf '%s\n' "${as[@]}" | median)" "$(printf '%s\n' "${bs[@]}" | median)" \
      "$(printf '%s\n' "${rt[@]}" | median)" \
      "$(printf '%s\n' "${am[@]}" | median | awk '{ print $1 / 1024 }')" \
      "$(printf '%s\n' "${bm[@]}" | median | awk '{ print $1 / 1024 }')" \
      "$(printf '%s\n' "${rm_[@]}" | median)" "$load" "$(cut -d' ' -f1 /proc/loadavg)"
  done
  echo "Stop 300 ms into deleting each tree through the removal ($pairs runs)"
  printf '%-22s %12s   %s\n' shape "stop ms" "last run, load"
  for shape in chain wide; do
    load=$(cut -d' ' -f1 /proc/loadavg)
    stops=()
    for _ in $(seq "$pairs"); do
      rm -rf "$scratch/run"
      "$bench" make "$shape" "$scratch/run" "$levels"
      mkdir -p "$scratch/run/home"
      line=$("$bench" stop "$scratch/run" 300 || true)
      stops+=("$(sed -n 's/.*stop_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
    done
    printf '%-22s %12.1f   %s, %s-%s\n' "$shape $levels" \
      "$(printf '%s\n' "${stops[@]}" | median)" "$line" "$load" "$(cut -d' ' -f1 /proc/loadavg)"
  done
  exit 0
fi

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
