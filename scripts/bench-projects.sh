#!/usr/bin/env bash
# The projects scan against the usual shell way on one generated home folder of 2,000 code
# projects (warm cache, same run):
#   find ROOT -xdev -type d \( -name node_modules -o -name target -o -name .venv \) -prune \
#     -print0 | xargs -0 du -sxB1
# Prints the median wall time and peak memory of each and their ratio, and checks that every
# artifact's bytes equal `du -sxB1` of that folder alone.
#   scripts/bench-projects.sh [RUNS (default 5)]
# The tree is generated once and reused: BENCH_PROJECTS_TREE (default /tmp/vantorel-bench-projects).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build-bench-projects}
tree=${BENCH_PROJECTS_TREE:-/tmp/vantorel-bench-projects}

# RelWithDebInfo (-O2): the build type of the tests, which every compiler warning setting accepts.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" -j4 projects_bench >/dev/null
bench="$PWD/$build/core/projects_bench"

if [[ ! -d "$tree" ]]; then
  "$bench" generate "$tree.partial"
  mv "$tree.partial" "$tree"
fi

shell_way() {
  find "$1" -xdev -type d \( -name node_modules -o -name target -o -name .venv \) -prune -print0 |
    xargs -0 du -sxB1
}
export -f shell_way

# Warm the caches for both.
shell_way "$tree" >/dev/null
"$bench" scan "$tree" >/dev/null

results=$(mktemp)
listing=$(mktemp)
trap 'rm -f "$results" "$listing"' EXIT

# run NAME COMMAND...: RUNS timed runs; median wall ms and the largest peak RSS (KiB).
run() {
  local name=$1
  shift
  local times=() peak=0 out
  for _ in $(seq "$runs"); do
    local start end rss
    start=$(date +%s%N)
    out=$( { /usr/bin/time -f 'RSS %M' "$@" >/dev/null; } 2>&1 | grep '^RSS' )
    end=$(date +%s%N)
    rss=${out#RSS }
    times+=($(( (end - start) / 1000 )))
    (( rss > peak )) && peak=$rss
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  printf '%s %s %s\n' "$name" "$median" "$peak" >>"$results"
}

run vantorel "$bench" scan "$tree"
run shell bash -c 'shell_way "$0"' "$tree"

echo "tree: $tree ($(nproc) online processors, $runs runs each, warm cache)"
echo "scan: $("$bench" scan "$tree")"
echo "shell way: $(shell_way "$tree" | wc -l) folders"
awk '
  { name[NR] = $1; us[$1] = $2; rss[$1] = $3 }
  END {
    printf "%-10s %12s %12s\n", "way", "median ms", "peak RSS MiB"
    for (i = 1; i <= NR; i++)
      printf "%-10s %12.1f %12.1f\n", name[i], us[name[i]] / 1000, rss[name[i]] / 1024
    printf "shell way / scan_projects = %.2fx (goal: at least 3x)\n", us["shell"] / us["vantorel"]
  }' "$results"

# Every artifact's bytes against du of that folder alone.
"$bench" list "$tree" >"$listing"
mismatches=0
while IFS=$'\t' read -r bytes path; do
  du_bytes=$(du -sxB1 "$path" | cut -f1)
  if [[ "$bytes" != "$du_bytes" ]]; then
    echo "MISMATCH: $path: scan $bytes, du $du_bytes" >&2
    mismatches=$((mismatches + 1))
  fi
done <"$listing"
echo "sizes: $(wc -l <"$listing") artifacts checked against du -sxB1, $mismatches differ"
(( mismatches == 0 ))
