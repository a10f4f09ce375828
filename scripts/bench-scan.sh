#!/usr/bin/env bash
# The disk scanner against du, ncdu, gdu and the bare system-call walk, every comparison run as
# interleaved pairs of whole processes (A B A B ...), reported as the median of A's and B's
# times and the median of the pair ratios B/A, with each side's peak RSS. Warm cache, and cold
# cache (the page cache dropped before every run; needs root).
#   scripts/bench-scan.sh [PAIRS (default 3)]
# Environment:
#   BENCH_SIZES   spread trees to compare on (default "100000 500000 2000000" files)
#   BENCH_SHAPES  other tree shapes, each as SHAPE:FILES (default "uneven:500000
#                 hundreds:500000 deep:20000"; "" skips them): uneven folders of 0-60 files
#                 at random depths with a few of thousands, folders of a few hundred files,
#                 and four deep chains of small folders; each generated light, with warm and
#                 cold rows against the bare walk, the CPU rows and the memory rows
#   BENCH_COLD    "0" skips the cold-cache rows; BENCH_COLD_PAIRS (default 2) pairs per cold
#                 row; BENCH_COLD_MAX (default 500000): the largest
#                 tree with cold rows (each cold run of a larger tree takes minutes)
#   BENCH_LIGHT   trees at or above this many files are generated light (most files empty),
#                 to fit a small disk (default 2000000)
#   BENCH_ROOT    where the trees are kept and reused (default /tmp/vantorel-bench)
#   BENCH_CPU_PAIRS  pairs of the warm CPU-time row against the bare walk (default 10)
#   BENCH_MEM_PAIRS  interleaved scan and bare-walk runs whose median peaks give the bytes per
#                 map node and per file (default 5)
#   BENCH_SPIN_RUNS  warm scans run while BENCH_SPINNERS (default 16) processes spin, counting
#                 the runs whose read-ahead switched on (default 30; 0 skips the row)
#   BENCH_TOOLS   "0" leaves out the du, ncdu and gdu rows (the bare walk rows stay)
#   VANTOREL_NO_IO_URING=1  the scanner reads status without io_uring rings (the plain row)
# Also: one folder of 100,000 files on 1 against 8 threads, a chain deeper than the path limit,
# peak memory per map node and RSS over 10 rescans, every total checked against du -sxB1.
# Each row ends with the load average when it finished and, for the scanner, the folders its
# read-ahead read (it should read none on a warm cache).
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-3}
sizes=${BENCH_SIZES:-"100000 500000 2000000"}
shapes=${BENCH_SHAPES-"uneven:500000 hundreds:500000 deep:20000"}
cold=${BENCH_COLD:-1}
cold_pairs=${BENCH_COLD_PAIRS:-2}
cold_max=${BENCH_COLD_MAX:-500000}
light=${BENCH_LIGHT:-2000000}
cpu_pairs=${BENCH_CPU_PAIRS:-10}
mem_pairs=${BENCH_MEM_PAIRS:-5}
tools=${BENCH_TOOLS:-1}
spin_runs=${BENCH_SPIN_RUNS:-30}
spinners=${BENCH_SPINNERS:-16}
root=${BENCH_ROOT:-/tmp/vantorel-bench}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" -j"${BENCH_JOBS:-$(nproc)}" scan_bench space_children_bench >/dev/null
bench="$PWD/$build/core/scan_bench"
children_bench="$PWD/$build/app/space_children_bench"
mkdir -p "$root"
if [[ $cold == 1 && ! -w /proc/sys/vm/drop_caches ]]; then
  echo "cannot drop the page cache here: cold rows skipped" >&2
  cold=0
fi

scratch=$(mktemp -d)
spinning=()
stop_spinning() {
  ((${#spinning[@]} == 0)) && return
  kill "${spinning[@]}" 2>/dev/null || true
  wait "${spinning[@]}" 2>/dev/null || true
  spinning=()
}
trap 'stop_spinning; rm -rf "$scratch"' EXIT

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# timed CACHE CMD...: runs CMD once (page cache dropped first when CACHE is cold); prints
# "microseconds peak-RSS-KiB CPU-microseconds folders-read-ahead" (the last 0 for a command that
# does not say); its standard output goes to $scratch/out.
timed() {
  local cache=$1
  shift
  [[ $cache == cold ]] && drop_caches
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$scratch/rss" "$@" >"$scratch/out" 2>/dev/null || true
  end=$(date +%s%N)
  local ahead
  ahead=$(sed -nE 's/.* ([0-9]+) read ahead.*/\1/p' "$scratch/out" | tail -1)
  tail -1 "$scratch/rss" | awk -v us="$(((end - start) / 1000))" -v ahead="${ahead:-0}" \
    '{ printf "%d %d %d %d\n", us, $1, ($2 + $3) * 1e6, ahead }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-22s %-9s %-14s %10s %-16s %10s %9s %9s %9s %9s %6s %s\n' tree cache A "A ms" B "B ms" \
  "B/A" "CPU B/A" "A MiB" "B MiB" "ahead" "load (1, 5, 15 min)" >"$scratch/table"

# compare TREE CACHE NAME_A "CMD A" NAME_B "CMD B" [PAIRS]: interleaved pairs, the median of the
# pair ratios of elapsed time (B/A) and of CPU time, user + system (CPU B/A). CACHE "warm-cpu"
# runs warm and reports CPU time in the time columns too.
compare() {
  local tree=$1 cache=$2 name_a=$3 cmd_a=$4 name_b=$5 cmd_b=$6
  local a b ratios=() cpu_ratios=() as=() bs=() ra=0 rb=0 ahead=0
  local n=${7:-$pairs} run_cache=$cache field=1
  [[ $cache == cold && -z ${7:-} ]] && n=$cold_pairs
  [[ $cache == warm-cpu ]] && run_cache=warm field=3
  # shellcheck disable=SC2086
  [[ $run_cache == warm ]] && timed warm $cmd_a >/dev/null
  local ta tb
  for _ in $(seq "$n"); do
    # shellcheck disable=SC2086
    ta=($(timed "$run_cache" $cmd_a))
    # shellcheck disable=SC2086
    tb=($(timed "$run_cache" $cmd_b))
    a=${ta[$((field - 1))]} b=${tb[$((field - 1))]}
    as+=("$a") bs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print (a > 0) ? b / a : 0 }')")
    cpu_ratios+=("$(awk -v a="${ta[2]}" -v b="${tb[2]}" 'BEGIN { print (a > 0) ? b / a : 0 }')")
    ((ta[1] > ra)) && ra=${ta[1]}
    ((tb[1] > rb)) && rb=${tb[1]}
    ahead=$((ahead + ta[3]))
  done
  printf '%-22s %-9s %-14s %10.1f %-16s %10.1f %8.2fx %8.2fx %9.1f %9.1f %6s %s\n' "$tree" \
    "$cache" "$name_a" "$(printf '%s\n' "${as[@]}" | median | awk '{ print $1 / 1000 }')" \
    "$name_b" "$(printf '%s\n' "${bs[@]}" | median | awk '{ print $1 / 1000 }')" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${cpu_ratios[@]}" | median)" \
    "$(awk -v k="$ra" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$rb" 'BEGIN { print k / 1024 }')" "$ahead" \
    "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$scratch/table"
}

# check_totals NAME PATH: the scan's bytes against du -sxB1.
check_totals() {
  local line ours du
  line=$("$bench" scan "$2")
  ours=$(sed -E 's/^[0-9.]+ ms, ([0-9]+) bytes.*/\1/' <<<"$line")
  du=$(du -sxB1 "$2" | cut -f1)
  if [[ $ours == "$du" ]]; then
    echo "$1: totals agree with du -sxB1 ($du bytes): $line" >>"$scratch/totals"
  else
    echo "$1: MISMATCH scan $ours bytes, du -sxB1 $du bytes" >>"$scratch/totals"
  fi
}

# memory_rows NAME TREE [GOAL]: the scan's peak above the bare walk's, per map node and per file
# (GOAL: the words after the bytes per node; a tree whose small files fold into few nodes has
# none), the
# median over interleaved pairs (a run whose read-ahead switched on holds its queues too); RSS
# over 10 stored rescans.
memory_rows() {
  local name=$1 tree=$2 goal=${3:-} scan_peaks=() bare_peaks=() mem_ahead=0 nodes=0 files=0
  local rss ahead
  for _ in $(seq "$mem_pairs"); do
    read -r _ rss _ ahead < <(timed warm "$bench" scan "$tree")
    scan_peaks+=("$rss") mem_ahead=$((mem_ahead + ahead))
    nodes=$(sed -E 's/.* ([0-9]+) nodes.*/\1/' "$scratch/out")
    files=$(sed -E 's/.* ([0-9]+) files.*/\1/' "$scratch/out")
    read -r _ rss _ < <(timed warm "$bench" bare "$tree" 8)
    bare_peaks+=("$rss")
  done
  local scan_rss bare_rss rescans
  scan_rss=$(printf '%s\n' "${scan_peaks[@]}" | median)
  bare_rss=$(printf '%s\n' "${bare_peaks[@]}" | median)
  rescans=$("$bench" rescans "$tree" 10)
  awk -v name="$name" -v s="$scan_rss" -v b="$bare_rss" -v n="$nodes" -v f="$files" \
    -v r="$rescans" -v goal="$goal" 'BEGIN {
    split(r, lines, "\n"); split(lines[1], v, " ")
    printf "%s: %d nodes, %d files; peak %.1f MiB, bare walk %.1f MiB: %.1f bytes per node%s " \
           "and %.1f per file above it; RSS after 4 rescans %.1f MiB, after 10 %.1f MiB: " \
           "%.2fx (goal at most 1.3)\n", name, n, f, s / 1024, b / 1024, (s - b) * 1024 / n,
           goal == "" ? "" : " (" goal ")", (s - b) * 1024 / f, v[5] / 1024, v[11] / 1024,
           v[11] / v[5] }' \
    >>"$scratch/memory"
  echo "  peaks over $mem_pairs pairs, scan: ${scan_peaks[*]} KiB; bare walk: ${bare_peaks[*]} KiB;" \
    "folders read ahead: $mem_ahead; load $(cut -d' ' -f1-3 /proc/loadavg)" >>"$scratch/memory"
}

# bare_rows NAME TREE CACHES: the scan against the bare walk on 8, 32 and 64 threads and
# against itself without io_uring, in each cache state.
bare_rows() {
  local name=$1 tree=$2 cache threads
  for cache in $3; do
    for threads in 8 32 64; do
      compare "$name" "$cache" vantorel "$bench scan $tree" "bare $threads" "$bench bare $tree $threads"
    done
    # The status reads through io_uring rings against plain statx calls (the fallback where a
    # system refuses io_uring).
    compare "$name" "$cache" vantorel "$bench scan $tree" "no io_uring" \
      "env VANTOREL_NO_IO_URING=1 $bench scan $tree"
  done
}

for files in $sizes; do
  tree="$root/tree-$files"
  mode=""
  ((files >= light)) && mode=light
  "$bench" generate "$tree" "$files" $mode >/dev/null
  name="$files files${mode:+ ($mode)}"
  check_totals "$name" "$tree"
  caches=warm
  [[ $cold == 1 ]] && ((files <= cold_max)) && caches="warm cold"
  for cache in $caches; do
    if [[ $tools == 1 ]]; then
      compare "$name" "$cache" vantorel "$bench scan $tree" "du -sxB1" "du -sxB1 $tree"
      compare "$name" "$cache" vantorel "$bench scan $tree" "ncdu -0 -o" "ncdu -x -0 -o /dev/null $tree"
      compare "$name" "$cache" vantorel "$bench scan $tree" "gdu -npcs" "gdu -npcs $tree"
    fi
  done
  bare_rows "$name" "$tree" "$caches"
  # Warm CPU time against the bare walk's (both on 8 threads at most).
  compare "$name" warm-cpu vantorel "$bench scan $tree" "bare 8" "$bench bare $tree 8" "$cpu_pairs"
  # A busy desktop: warm scans while other processes spin on every processor. A scan slowed
  # only by sharing the processors must not take its reads for disk reads.
  if ((spin_runs > 0)); then
    timed warm "$bench" scan "$tree" >/dev/null
    for _ in $(seq "$spinners"); do
      (while :; do :; done) &
      spinning+=($!)
    done
    sleep 2
    spin_on=0 spin_folders=0 spin_cpu=()
    for _ in $(seq "$spin_runs"); do
      read -r _ _ cpu ahead < <(timed warm "$bench" scan "$tree")
      spin_cpu+=("$cpu")
      ((ahead > 0)) && spin_on=$((spin_on + 1)) spin_folders=$((spin_folders + ahead))
    done
    spin_load=$(cut -d' ' -f1-3 /proc/loadavg)
    stop_spinning
    echo "$name, warm with $spinners spinning processes: the read-ahead switched on in $spin_on" \
      "of $spin_runs runs ($spin_folders folders read ahead); CPU median" \
      "$(printf '%s\n' "${spin_cpu[@]}" | median | awk '{ print $1 / 1000 }') ms, most" \
      "$(printf '%s\n' "${spin_cpu[@]}" | sort -g | tail -1 | awk '{ print $1 / 1000 }') ms;" \
      "load $spin_load (goal: 0 runs)" >>"$scratch/spin"
  fi
  memory_rows "$name" "$tree" "goal at most 80"
done

# The other shapes: warm and cold rows against the bare walk, warm CPU, memory.
for entry in $shapes; do
  shape=${entry%%:*} files=${entry##*:}
  tree="$root/$shape-$files"
  "$bench" "$shape" "$tree" "$files" >/dev/null
  name="$shape $files"
  check_totals "$name" "$tree"
  bare_rows "$name" "$tree" "warm$([[ $cold == 1 ]] && ((files <= cold_max)) && echo " cold")"
  compare "$name" warm-cpu vantorel "$bench scan $tree" "bare 8" "$bench bare $tree 8" "$cpu_pairs"
  memory_rows "$name" "$tree"
done

folder="$root/folder-100000"
"$bench" folder "$folder" 100000 >/dev/null
check_totals "one folder of 100000 files" "$folder"
for cache in warm $([[ $cold == 1 ]] && echo cold); do
  compare "folder of 100000" "$cache" "scan 8 threads" "$bench scan $folder 8" "scan 1 thread" \
    "$bench scan $folder 1"
  compare "folder of 100000" "$cache" vantorel "$bench scan $folder" "gdu -npcs" "gdu -npcs $folder"
done

chain="$root/chain"
"$bench" chain "$chain" >/dev/null
check_totals "chain past the path limit" "$chain"
compare "chain" warm vantorel "$bench scan $chain" "du -sxB1" "du -sxB1 $chain"

echo
echo "$(nproc) online processors, $pairs interleaved pairs per row ($cold_pairs cold, $cpu_pairs for"
echo "warm-cpu); B/A is the median of the pair ratios; warm-cpu compares CPU time, the rest elapsed"
echo "time; ahead: folders the scanner's read-ahead read over the A runs of the row"
cat "$scratch/table"
echo
cat "$scratch/totals"
echo
[[ -f $scratch/spin ]] && cat "$scratch/spin" && echo
cat "$scratch/memory"
echo
echo "goals: on every tree, cold, vantorel at most 1.1x the 8-thread bare walk in time and in CPU"
echo "(B/A and CPU B/A at least 0.91 on the cold bare 8 rows) and at most 1.3x the fastest bare"
echo "walk at any thread count (B/A at least 0.77 on every cold bare row); warm CPU time at most"
echo "1.1x the bare walk's (warm-cpu B/A at least 0.91) with no folder read ahead,"
echo "at least 6x gdu warm and 3x cold (B/A), the folder at least 4x faster on 8 threads than on 1"
"$children_bench" 200
