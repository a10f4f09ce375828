#!/usr/bin/env bash
# The folder walks (space-map scan, tree sizing and the scanner's bulk measure) on deep trees
# and on an ordinary one, this revision against the revision BENCH_BASE (required; built in a
# worktree of its own), as interleaved pairs of whole processes (A B A B ...): the median of
# each side's times and the median of the pair ratios this/base, the load average beside each
# row. Then, at a desktop's open-file limit (soft and hard 1024, as uid 65534 when run as root),
# each side's totals and inaccessible or unreadable counts against `du -sxB1`. Last, this
# revision's walks on a chain 100,000 folders deep beside `du -sxB1` (and `rm -rf` beside the
# delete), taking turns: median time and peak memory of each, and their ratios to du's.
#   BENCH_BASE=REV scripts/bench-deep.sh [PAIRS (default 7)]
#   DEEP_ONLY=1 scripts/bench-deep.sh      only this revision's rows on the 100,000-deep chain
#   SCANS_ONLY=1 BENCH_BASE=REV scripts/bench-deep.sh [PAIRS]
#                                          only the scans that judge each folder (unused folders
#                                          at minBytes 1, projects): this revision against the
#                                          base on the 100,000-file tree, then this revision on
#                                          a home holding the 100,000-deep chain beside du;
#                                          and the archive estimate's measure beside du
# Trees are kept in BENCH_ROOT (default /tmp/vantorel-bench-deep): a generated tree of
# 100,000 files, the scanner benchmark's four deep chains (20,000 files, 500 levels) and a comb
# of 32 chains of 300 folders, each level holding a 4 KiB file and an empty folder; the chain of
# 100,000 folders is made anew for each delete.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-7}
base=${BENCH_BASE:-}
[[ -n $base || -n ${DEEP_ONLY:-} ]] || { echo "set BENCH_BASE to the revision to compare with" >&2; exit 2; }
root=${BENCH_ROOT:-/tmp/vantorel-bench-deep}
mkdir -p "$root"

# build DIR: the Release scan and measure benchmarks of the tree in DIR.
build() {
  cmake -S "$1" -B "$1/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVANTOREL_BUILD_TESTS=OFF -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
  ninja -C "$1/build-bench" -j"${BENCH_JOBS:-$(nproc)}" scan_bench measure_bench stale_bench \
    projects_bench archive_bench >/dev/null
}
base_tree=$root/base-src
if [[ -n ${DEEP_ONLY:-} ]]; then :; elif [[ ! -d $base_tree ]] || [[ $(git -C "$base_tree" rev-parse HEAD) != $(git rev-parse "$base^{commit}") ]]; then
  rm -rf "$base_tree"
  git worktree prune
  git worktree add --detach "$base_tree" "$base" >/dev/null
fi
build "$PWD"
[[ -n ${DEEP_ONLY:-} ]] || build "$base_tree"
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

# pair_row LABEL TREE BIN ARGS...: interleaved pairs of base and this on the same arguments,
# one row; nothing when the base revision cannot run them.
pair_row() {
  local label=$1 tree=$2 bin=$3
  shift 3
  "$base_bin/$bin" "$@" >/dev/null 2>&1 || return 0
  "$this_bin/$bin" "$@" >/dev/null
  local a=() b=() r=() loads=() t1 t2
  for _ in $(seq "$pairs"); do
    t1=$(micros "$base_bin/$bin" "$@")
    t2=$(micros "$this_bin/$bin" "$@")
    a+=("$t1") b+=("$t2") r+=("$(awk -v x="$t2" -v y="$t1" 'BEGIN { print x / y }')")
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  done
  printf '%-8s %-8s %10.1f %10.1f %9.2fx  %s-%s\n' "$label" "$tree" \
    "$(printf '%s\n' "${a[@]}" | median | awk '{ print $1 / 1000 }')" \
    "$(printf '%s\n' "${b[@]}" | median | awk '{ print $1 / 1000 }')" \
    "$(printf '%s\n' "${r[@]}" | median)" \
    "$(printf '%s\n' "${loads[@]}" | sort -g | head -n1)" \
    "$(printf '%s\n' "${loads[@]}" | sort -g | tail -n1)"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
micros() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  echo $((($(date +%s%N) - start) / 1000))
}

if [[ -n ${SCANS_ONLY:-} ]]; then
  printf '%-8s %-8s %10s %10s %10s  %s\n' scan tree "base ms" "this ms" this/base load
  pair_row stale normal stale_bench job "$root/normal" 1
  pair_row projects normal projects_bench scan "$root/normal"
  # The archive estimate's measure has its own entry only from this revision on: a row of this
  # revision alone, beside du.
  est=() ref=()
  for _ in $(seq "$pairs"); do
    ref+=("$(micros du -sxB1 "$root/normal")")
    est+=("$(micros "$this_bin/archive_bench" estimate "$root/normal")")
  done
  printf '%-8s %-8s %10.1f %10.1f %9.2fx  %s (base: du -sxB1)\n' estimate normal \
    "$(printf '%s\n' "${ref[@]}" | median | awk '{ print $1 / 1000 }')" \
    "$(printf '%s\n' "${est[@]}" | median | awk '{ print $1 / 1000 }')" \
    "$(paste -d' ' <(printf '%s\n' "${est[@]}") <(printf '%s\n' "${ref[@]}") | awk '{ print $1 / $2 }' | median)" \
    "$(cut -d' ' -f1 /proc/loadavg)"
fi
[[ -n ${DEEP_ONLY:-}${SCANS_ONLY:-} ]] || printf '%-8s %-8s %10s %10s %10s  %s\n' walk tree "base ms" "this ms" this/base load
for tree in normal deep comb; do
  [[ -n ${DEEP_ONLY:-}${SCANS_ONLY:-} ]] && break
  for walk in scan measure bulk; do
    case $walk in
      scan) bin=scan_bench args=(scan "$root/$tree") ;;
      measure) bin=measure_bench args=(measure "$root/$tree" 1) ;;
      bulk) bin=scan_bench args=(bulk "$root/$tree") ;;
    esac
    # The base revision may have no bulk mode yet.
    pair_row "$walk" "$tree" "$bin" "${args[@]}"
  done
done

# At a desktop's open-file limit, as an ordinary user where possible.
limited=(prlimit --nofile=1024:1024)
if [[ $(id -u) == 0 ]]; then
  chmod -R a+rX "$root/comb" "$root/deep" "$this_bin" "$base_bin" 2>/dev/null || true
  limited+=(setpriv --reuid 65534 --regid 65534 --clear-groups)
fi
echo
[[ -n ${DEEP_ONLY:-}${SCANS_ONLY:-} ]] || echo "at soft and hard 1024 open files (du -sxB1 first):"
for tree in deep comb; do
  [[ -n ${DEEP_ONLY:-}${SCANS_ONLY:-} ]] && break
  echo "$tree: du $(du -sxB1 "$root/$tree" | cut -f1) bytes"
  for side in base this; do
    bin=$base_bin
    [[ $side == this ]] && bin=$this_bin
    echo "  $side scan:    $("${limited[@]}" "$bin/scan_bench" scan "$root/$tree" 2>&1 | tail -n1)"
    echo "  $side measure: $("${limited[@]}" "$bin/measure_bench" measure "$root/$tree" 1 2>&1 | tail -n1)"
  done
done

# A chain 100,000 folders deep with a file at the bottom, each walk beside du (the delete beside
# rm -rf on a copy made anew), taking turns; time and peak memory from /usr/bin/time.
chain=$root/chain100k
make_chain() {
  rm -rf "$1" "$1.tmp"
  python3 - "$1" <<'PY'
import os, sys
top = sys.argv[1]
os.makedirs(top + ".tmp")
fd = os.open(top + ".tmp", os.O_RDONLY)
for _ in range(100000):
    os.mkdir("d", dir_fd=fd)
    nfd = os.open("d", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = nfd
with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
    f.write(b"x" * 5000)
os.close(fd)
os.rename(top + ".tmp", top)
PY
}
[[ -d $chain ]] || make_chain "$chain"
measured() { # label command...: prints "label seconds kilobytes exit-status"
  local label=$1 out
  shift
  out=$(mktemp)
  /usr/bin/time -o "$out" -f '%e %M %x' "$@" >/dev/null 2>&1 || true
  # A walk ended by a signal shows it in place of its exit status.
  local signal
  signal=$(grep -o 'signal [0-9]*' "$out" | tr ' ' ':' || true)
  echo "$label $(tail -n1 "$out" | awk -v s="$signal" '{ if (s != "") $3 = s; print }')"
  rm -f "$out"
}
# summary LABEL...: each label's median seconds and peak memory among `rows`, and their ratios
# to du's (rm -rf's for the delete); a label without rows is left out.
summary() {
  printf '%-8s %10s %10s %10s %10s  %s\n' walk seconds "peak KiB" "time/ref" "mem/ref" "exit"
  local label t m ref rt rm_ x
  for label in "$@"; do
    printf '%s\n' "${rows[@]}" | awk -v l="$label" '$1 == l' | grep -q . || continue
    t=$(printf '%s\n' "${rows[@]}" | awk -v l="$label" '$1 == l { print $2 }' | median)
    m=$(printf '%s\n' "${rows[@]}" | awk -v l="$label" '$1 == l { print $3 }' | median)
    ref=du
    [[ $label == delete ]] && ref=rm-rf
    rt=$(printf '%s\n' "${rows[@]}" | awk -v l="$ref" '$1 == l { print $2 }' | median)
    rm_=$(printf '%s\n' "${rows[@]}" | awk -v l="$ref" '$1 == l { print $3 }' | median)
    x=$(printf '%s\n' "${rows[@]}" | awk -v l="$label" '$1 == l { print $4 }' | sort -u | tr '\n' ' ')
    printf '%-8s %10s %10s %9.2fx %9.2fx  %s\n' "$label" "$t" "$m" \
      "$(awk -v a="$t" -v b="$rt" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
      "$(awk -v a="$m" -v b="$rm_" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$x"
  done
}
runs=${DEEP_RUNS:-3}
if [[ -n ${SCANS_ONLY:-} ]]; then
  # A home holding the chain: each scan that judges every folder beside du, taking turns.
  home=$root/chain-home
  [[ -d $home/chain ]] || { mkdir -p "$home"; make_chain "$home/chain"; }
  rows=()
  for _ in $(seq "$runs"); do
    rows+=("$(measured du du -sxB1 "$home")")
    rows+=("$(measured stale "$this_bin/stale_bench" job "$home" 100000000)")
    rows+=("$(measured stale-1b "$this_bin/stale_bench" job "$home" 1)")
    rows+=("$(measured projects "$this_bin/projects_bench" scan "$home")")
    # Refused after its measure (exit 1): the chain's names are longer than a zip entry holds.
    rows+=("$(measured estimate "$this_bin/archive_bench" estimate "$home")")
  done
  echo
  echo "home holding a chain of 100,000 folders (du -sxB1 $(du -sxB1 "$home" | cut -f1) bytes), median of $runs, load $(cut -d' ' -f1-3 /proc/loadavg):"
  summary du stale stale-1b projects estimate
  exit 0
fi
rows=()
for _ in $(seq "$runs"); do
  rows+=("$(measured du du -sxB1 "$chain")")
  rows+=("$(measured scan "$this_bin/scan_bench" scan "$chain")")
  rows+=("$(measured walk "$this_bin/scan_bench" walk "$chain")")
  rows+=("$(measured measure "$this_bin/measure_bench" measure "$chain" 1)")
  rows+=("$(measured bulk "$this_bin/scan_bench" bulk "$chain")")
  if [[ -z ${NO_DELETE:-} ]]; then
    rm -rf "$root/chain-rm" "$root/chain-del"
    make_chain "$root/chain-rm"
    make_chain "$root/chain-del"
    rows+=("$(measured rm-rf rm -rf "$root/chain-rm")")
    rows+=("$(measured delete "$this_bin/scan_bench" remove "$root/chain-del")")
    rm -rf "$root/chain-rm" "$root/chain-del"
  fi
done
echo
echo "chain of 100,000 folders (du -sxB1 $(du -sxB1 "$chain" | cut -f1) bytes), median of $runs, load $(cut -d' ' -f1-3 /proc/loadavg):"
echo "  scan:    $("$this_bin/scan_bench" scan "$chain" 2>&1 | tail -n1)"
echo "  measure: $("$this_bin/measure_bench" measure "$chain" 1 2>&1 | tail -n1)"
echo "  bulk:    $("$this_bin/scan_bench" bulk "$chain" 2>&1 | tail -n1)"
summary du scan walk measure bulk rm-rf delete
