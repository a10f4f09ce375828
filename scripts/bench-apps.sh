#!/usr/bin/env bash
# The installed-applications listing against its bare measuring and du on a generated root
# of 300 bundles of about 2,000 files each (kept in BENCH_APPS_TREE). Homebrew and the
# metadata program are instant stand-ins (no casks, no dates).
# Prints the median wall time of each and the ratios.
#   scripts/bench-apps.sh [RUNS (default 5)]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${BUILD_DIR:-build-bench}
tree=${BENCH_APPS_TREE:-/tmp/vantorel-bench-apps}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" apps_bench >/dev/null
bench="$PWD/$build/core/apps_bench"
"$bench" generate "$tree"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/brew" <<'SH'
#!/bin/sh
echo '{"casks":[]}'
SH
cat >"$work/mdls" <<'SH'
#!/bin/sh
echo '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>'
shift 4
for p in "$@"; do echo '<dict/>'; done
echo '</array></plist>'
SH
chmod 755 "$work/bin/brew" "$work/mdls"
export VANTOREL_TOOL_PATH="$work/bin" VANTOREL_TOOL_MDLS="$work/mdls" HOME="$tree/home"

# Warm the caches for everyone.
du -sxB1 "$tree"/Applications/*.app >/dev/null
"$bench" list "$tree" >/dev/null

results="$work/results"
source "$(dirname "${BASH_SOURCE[0]}")/bench-lib.sh"

run measure "$bench" measure "$tree"
run list_apps "$bench" list "$tree"
run du du -sxB1 "$tree"/Applications/*.app

echo "root: $tree ($(nproc) online processors, $runs runs each, warm cache)"
echo "$("$bench" list "$tree")"
echo "$("$bench" measure "$tree")"
echo "du -sxB1 total: $(du -sxB1 "$tree"/Applications/*.app | awk '{ s += $1 } END { print s }') bytes"
awk '
  { name[NR] = $1; us[$1] = $2 }
  END {
    printf "%-10s %12s %12s\n", "run", "median ms", "vs measure"
    for (i = 1; i <= NR; i++) {
      n = name[i]
      printf "%-10s %12.1f %11.2fx\n", n, us[n] / 1000, us[n] / us["measure"]
    }
    printf "goal: list_apps / measure = %.2f (at most 1.15)\n", us["list_apps"] / us["measure"]
  }' "$results"
