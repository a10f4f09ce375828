#!/usr/bin/env bash
# The archive of deep chains as an ordinary user (uid 65534 when run as root) at a desktop's
# open-file limit: chains of 5,000, 15,000 and 30,000 folders holding 30 files of 100 bytes
# spread down the chain. For each chain: the estimate (its time and what it says the archive
# takes, names and headers included), then PAIRS interleaved pairs of the archive with its
# read-back at `ulimit -n 1024` and at `ulimit -n 16384`, giving the median time of each, the
# median of the pairs' time ratios (1024 over 16384: about 1 when the limit costs nothing),
# the archive's size against the estimate and the peak memory of the runs at 1024 descriptors,
# with the load average beside every run.
#   scripts/bench-archive-deep.sh [PAIRS (default 3)]
# BENCH_ARCHIVE_DEEP_LEVELS chooses the chains (default "5000 15000 30000"); they are made in a
# temporary folder and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-3}
levels_list=${BENCH_ARCHIVE_DEEP_LEVELS:-"5000 15000 30000"}
build=${BUILD_DIR:-build-bench-archive}

source scripts/bench-lib.sh
needs_tools bench-archive-deep /usr/bin/python3 /usr/bin/time
bench=$(archive_bench_in "$build")

work=$(mktemp -d "${TMPDIR:-/tmp}/archive-deep.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
as_user=()
if [[ $(id -u) == 0 ]]; then
  chown 65534:65534 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
mkdir -p "$work/out"
[[ $(id -u) == 0 ]] && chown 65534:65534 "$work/out"

# limited LIMIT COMMAND...: COMMAND as the user at `ulimit -n LIMIT`; its output, then
# "wall_s peak_kb" from /usr/bin/time, in $work/run.txt.
limited() {
  local limit=$1
  shift
  "${as_user[@]}" bash -c 'ulimit -n "$1"; shift; exec /usr/bin/time -f "%e %M" -o "$0" "$@"' \
    "$work/time.txt" "$limit" "$@" >"$work/run.txt"
  cat "$work/time.txt" >>"$work/run.txt"
}
field() { grep -o "$1=[0-9]*" "$work/run.txt" | head -n1 | cut -d= -f2; }
load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "$(nproc) cores; $pairs interleaved pairs a chain; the user's descriptors: 1024 against 16384"
printf '%-7s %9s %14s %14s %8s %10s %10s %7s %8s %s\n' levels est_ms estimate written \
  writ/est ms@1024 ms@16384 ratio peak_MB load
for levels in $levels_list; do
  chain="$work/chain-$levels"
  "${as_user[@]}" /usr/bin/python3 - "$chain" "$levels" <<'PY'
import os, sys
top, levels = sys.argv[1], int(sys.argv[2])
os.mkdir(top)
os.chdir(top)
every = max(levels // 30, 1)
files = 0
for level in range(levels):
    if level % every == 0 and files < 30:
        with open(f'f{files:02}', 'wb') as f:
            f.write(bytes([65 + files]) * 100)
        files += 1
    os.mkdir('d')
    os.chdir('d')  # each level from the one above: no path grows with the depth
PY
  limited 1024 "$bench" estimate "$chain" 0
  est_ms=$(field ms)
  estimate=$(field zip_bytes)
  loads=()
  t1024=()
  t16384=()
  ratios=()
  peak=0
  written=0
  for _ in $(seq "$pairs"); do
    loads+=("$(load)")
    limited 1024 "$bench" "$chain" "$work/out" "c$levels" balanced 1
    a=$(field ms)
    written=$(field bytes)
    kb=$(tail -n1 "$work/run.txt" | cut -d' ' -f2)
    ((kb > peak)) && peak=$kb
    rm -f "$work/out/c$levels.zip"
    limited 16384 "$bench" "$chain" "$work/out" "c$levels" balanced 1
    b=$(field ms)
    rm -f "$work/out/c$levels.zip"
    t1024+=("$a")
    t16384+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / (b > 0 ? b : 1) }')")
  done
  printf '%-7s %9s %14s %14s %8s %10s %10s %7s %8s %s\n' "$levels" "$est_ms" "$estimate" \
    "$written" "$(awk -v w="$written" -v e="$estimate" 'BEGIN { printf "%.4f", w / e }')" \
    "$(printf '%s\n' "${t1024[@]}" | median)" "$(printf '%s\n' "${t16384[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" "$((peak / 1024))" "${loads[*]}"
  rm -rf "$chain"
done
