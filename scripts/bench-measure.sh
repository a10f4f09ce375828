#!/usr/bin/env bash
# Tree sizing against `du -sxB1`, and permanent removal against `rm -rf` and 8 `rm -rf` at once,
# every comparison run as interleaved pairs of whole processes (A B A B ...): the median of
# each side's times and the median of the pair ratios B/A. Sizing warm and cold (the page cache
# dropped before every run; needs root); every total must agree with du.
#   scripts/bench-measure.sh [FILES (default 200000)] [PAIRS (default 3)]
# Environment: BENCH_COLD=0 skips the cold rows (BENCH_COLD_PAIRS, default 2, pairs each); BENCH_REMOVE_FILES (default 200000) is the
# size of each tree removed; BENCH_ROOT (default /tmp/vantorel-bench) keeps the trees;
# BENCH_REMOVAL_ONLY=1 runs the removal rows alone; the removal rows run on a tree with data
# and on the same tree of empty files (BENCH_REMOVE_SHAPES, default "full empty");
# BENCH_REMOVE_LIGHT=1 makes the tree with data light (the same files, a sixteenth of the data
# or empty: quicker to make on a busy disk).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
pairs=${2:-3}
cold=${BENCH_COLD:-1}
cold_pairs=${BENCH_COLD_PAIRS:-2}
remove_files=${BENCH_REMOVE_FILES:-200000}
removal_only=${BENCH_REMOVAL_ONLY:-0}
remove_shapes=${BENCH_REMOVE_SHAPES:-full empty}
[[ ${BENCH_REMOVE_LIGHT:-0} == 1 ]] && remove_shapes=${remove_shapes//full/light}
root=${BENCH_ROOT:-/tmp/vantorel-bench}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" -j"${BENCH_JOBS:-$(nproc)}" measure_bench scan_bench >/dev/null
measure="$PWD/$build/core/measure_bench"
scan="$PWD/$build/core/scan_bench"
mkdir -p "$root"
if [[ $cold == 1 && ! -w /proc/sys/vm/drop_caches ]]; then
  echo "cannot drop the page cache here: cold rows skipped" >&2
  cold=0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" "$root/removal"' EXIT

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# timed CACHE CMD...: microseconds of one run (page cache dropped first when cold); its
# standard output goes to $scratch/out.
timed() {
  local cache=$1
  shift
  [[ $cache == cold ]] && drop_caches
  local start
  start=$(date +%s%N)
  "$@" >"$scratch/out" 2>/dev/null || true
  echo $((($(date +%s%N) - start) / 1000))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

row() {
  printf '%-20s %-5s %-18s %10.1f %-18s %10.1f %8.2fx\n' "$1" "$2" "$3" \
    "$(printf '%s\n' $4 | median | awk '{ print $1 / 1000 }')" "$5" \
    "$(printf '%s\n' $6 | median | awk '{ print $1 / 1000 }')" "$(printf '%s\n' $7 | median)"
}

# compare TREE CACHE NAME_A "CMD A" NAME_B "CMD B"
compare() {
  local as="" bs="" ratios="" a b n=$pairs
  [[ $2 == cold ]] && n=$cold_pairs
  # shellcheck disable=SC2086
  [[ $2 == warm ]] && timed warm $4 >/dev/null
  for _ in $(seq "$n"); do
    # shellcheck disable=SC2086
    a=$(timed "$2" $4)
    # shellcheck disable=SC2086
    b=$(timed "$2" $6)
    as+=" $a" bs+=" $b" ratios+=" $(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')"
  done
  row "$1" "$2" "$3" "$as" "$5" "$bs" "$ratios"
}

check_totals() {
  local ours du
  ours=$("$measure" measure "$2" 1 | sed -E 's/bytes=([0-9]+).*/\1/')
  du=$(du -sxB1 "$2" | cut -f1)
  if [[ $ours == "$du" ]]; then
    echo "$1: totals agree with du -sxB1 ($du bytes)"
  else
    echo "$1: MISMATCH measure_tree $ours bytes, du -sxB1 $du bytes"
  fi
}

printf '%-20s %-5s %-18s %10s %-18s %10s %9s\n' tree cache A "A ms" B "B ms" "B/A"
if [[ $removal_only != 1 ]]; then
  tree="$root/measure-$files"
  [[ -e $tree/.generated ]] || { rm -rf "$tree" && "$measure" generate "$tree" "$files" >/dev/null && touch "$tree/.generated"; }
  folder="$root/folder-100000"
  "$scan" folder "$folder" 100000 >/dev/null
  chain="$root/chain"
  "$scan" chain "$chain" >/dev/null

  caches=warm
  [[ $cold == 1 ]] && caches="warm cold"
  for cache in $caches; do
    compare "$files files" "$cache" measure_tree "$measure measure $tree 1" "du -sxB1" "du -sxB1 $tree"
    compare "folder of 100000" "$cache" measure_tree "$measure measure $folder 1" "du -sxB1" \
      "du -sxB1 $folder"
    compare "folder of 100000" "$cache" "8 threads" "$measure measure $folder 1 8" "1 thread" \
      "$measure measure $folder 1 1"
  done
  compare "chain" warm measure_tree "$measure measure $chain 1" "du -sxB1" "du -sxB1 $chain"
fi

# Removal: a fresh tree for every run, made before the clock starts (full: the files with
# their data; light or empty: see above).
fresh() {
  rm -rf "$root/removal"
  if [[ $1 == full ]]; then
    "$scan" generate "$root/removal" "$remove_files" >/dev/null
  else
    "$scan" generate "$root/removal" "$remove_files" "$1" >/dev/null
  fi
  sync
}
parallel_rm() {
  find "$1" -mindepth 1 -maxdepth 1 -print0 | xargs -0 -P8 -n1 rm -rf
  rmdir "$1"
}
export -f parallel_rm
for shape in $remove_shapes; do
  ours="" rm1="" rm8="" r1="" r8="" loads=""
  for _ in $(seq "$pairs"); do
    loads+=" $(cut -d' ' -f1 /proc/loadavg)"
    fresh "$shape"
    a=$(timed warm "$scan" remove "$root/removal")
    fresh "$shape"
    b=$(timed warm rm -rf "$root/removal")
    fresh "$shape"
    c=$(timed warm bash -c 'parallel_rm "$0"' "$root/removal")
    ours+=" $a" rm1+=" $b" rm8+=" $c"
    r1+=" $(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')"
    r8+=" $(awk -v a="$a" -v c="$c" 'BEGIN { print c / a }')"
  done
  row "remove $remove_files" "$shape" "delete walk" "$ours" "rm -rf" "$rm1" "$r1"
  row "remove $remove_files" "$shape" "delete walk" "$ours" "8 x rm -rf" "$rm8" "$r8"
  echo "removal pairs ($shape): B/A against rm -rf:$r1; against 8 x rm -rf:$r8; load (1 min)" \
    "at each:$loads"
done

echo
if [[ $removal_only != 1 ]]; then
  check_totals "$files files" "$tree"
  check_totals "one folder of 100000 files" "$folder"
  check_totals "chain past the path limit" "$chain"
fi
echo "$(nproc) online processors, $pairs interleaved pairs per row; B/A is the median of the pair ratios"
echo "goals: removal B/A against rm -rf at least 2.5 and against 8 x rm -rf at least 1;" \
  "the folder at least 4x on 8 threads"
