#!/usr/bin/env bash
# The folder walks (space-map scan and tree sizing) on deep trees and on an ordinary one, this
# revision against the revision BENCH_BASE (required; built in a worktree of its own), as
# interleaved pairs of whole processes (A B A B ...): the median of each side's times and the
# median of the pair ratios this/base, the load average beside each row. Then, at a desktop's
# open-file limit (soft and hard 1024, as uid 65534 when run as root), each side's totals and
# inaccessible or unreadable counts against `du -sxB1`.
#   BENCH_BASE=REV scripts/bench-deep.sh [PAIRS (default 7)]
# Trees are kept in BENCH_ROOT (default /tmp/vantorel-bench-deep): a generated tree of
# 100,000 files, the scanner benchmark's four deep chains (20,000 files, 500 levels) and a comb
# of 32 chains of 300 folders, each level holding a 4 KiB file and an empty folder.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-7}
base=${BENCH_BASE:?set BENCH_BASE to the revision to compare with}
root=${BENCH_ROOT:-/tmp/vantorel-bench-deep}
mkdir -p "$root"

# build DIR: the Release scan and measure benchmarks of the tree in DIR.
build() {
  cmake -S "$1" -B "$1/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
  ninja -C "$1/build-bench" -j"${BENCH_JOBS:-$(nproc)}" scan_bench measure_bench >/dev/null
}
base_tree=$root/base-src
if [[ ! -d $base_tree ]] || [[ $(git -C "$base_tree" rev-parse HEAD) != $(git rev-parse "$base^{commit}") ]]; then
  rm -rf "$base_tree"
  git worktree prune
  git worktree add --detach "$base_tree" "$base" >/dev/null
fi
build "$PWD"
build "$base_tree"
this_bin=$PWD/build-bench/core
base_bin=$base_tree/build-bench/core

"$this_bin/scan_bench" generate "$root/normal" 100000 light >/dev/null
"$this_bin/scan_bench" deep "$root/deep" 20000 >/dev/null
if [[ ! -d $root/comb ]]; then
  python3 - "$root/comb" <<'PY'
import os, sys
top = sys.argv[1]
for chain in range(32):
    here = os.path.join(top + ".tmp", f"c{chain}")
    for level in range(300):
        os.makedirs(os.path.join(here, "empty"), exist_ok=True)
        with open(os.path.join(here, "data"), "wb") as f:
            f.write(b"x" * 4096)
        here = os.path.join(here, "d")
os.rename(top + ".tmp", top)
PY
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
micros() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  echo $((($(date +%s%N) - start) / 1000))
}

printf '%-8s %-8s %10s %10s %10s  %s\n' walk tree "base ms" "this ms" this/base load
for tree in normal deep comb; do
  for walk in scan measure; do
    if [[ $walk == scan ]]; then args=(scan "$root/$tree"); else args=(measure "$root/$tree" 1); fi
    bin=scan_bench
    [[ $walk == measure ]] && bin=measure_bench
    "$base_bin/$bin" "${args[@]}" >/dev/null
    "$this_bin/$bin" "${args[@]}" >/dev/null
    a=() b=() r=() loads=()
    for _ in $(seq "$pairs"); do
      t1=$(micros "$base_bin/$bin" "${args[@]}")
      t2=$(micros "$this_bin/$bin" "${args[@]}")
      a+=("$t1") b+=("$t2") r+=("$(awk -v x="$t2" -v y="$t1" 'BEGIN { print x / y }')")
      loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    done
    printf '%-8s %-8s %10.1f %10.1f %9.2fx  %s-%s\n' "$walk" "$tree" \
      "$(printf '%s\n' "${a[@]}" | median | awk '{ print $1 / 1000 }')" \
      "$(printf '%s\n' "${b[@]}" | median | awk '{ print $1 / 1000 }')" \
      "$(printf '%s\n' "${r[@]}" | median)" \
      "$(printf '%s\n' "${loads[@]}" | sort -g | head -n1)" \
      "$(printf '%s\n' "${loads[@]}" | sort -g | tail -n1)"
  done
done

# At a desktop's open-file limit, as an ordinary user where possible.
limited=(prlimit --nofile=1024:1024)
if [[ $(id -u) == 0 ]]; then
  chmod -R a+rX "$root/comb" "$root/deep" "$this_bin" "$base_bin" 2>/dev/null || true
  limited+=(setpriv --reuid 65534 --regid 65534 --clear-groups)
fi
echo
echo "at soft and hard 1024 open files (du -sxB1 first):"
for tree in deep comb; do
  echo "$tree: du $(du -sxB1 "$root/$tree" | cut -f1) bytes"
  for side in base this; do
    bin=$base_bin
    [[ $side == this ]] && bin=$this_bin
    echo "  $side scan:    $("${limited[@]}" "$bin/scan_bench" scan "$root/$tree" 2>&1 | tail -n1)"
    echo "  $side measure: $("${limited[@]}" "$bin/measure_bench" measure "$root/$tree" 1 2>&1 | tail -n1)"
  done
done
