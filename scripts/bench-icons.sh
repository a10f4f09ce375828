#!/usr/bin/env bash
# Application icons on a generated root of 300 bundles (kept in BENCH_ICONS_TREE) whose icon
# files hold PNG members of 64 to 1,024 pixels: the main thread's drawing per icon (the chosen
# member) against decoding the 1,024-pixel member, and 300 app_icon calls through the router
# with an empty icon cache (cold) and a full one (warm). Goals: drawing at least 10 times
# faster than the large decode, warm calls at least 10 times faster than cold.
#   scripts/bench-icons.sh   (BENCH_JOBS limits the build's parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
tree=${BENCH_ICONS_TREE:-/tmp/vantorel-bench-icons}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF \
  -DVANTOREL_BUILD_APP=OFF -DVANTOREL_BUILD_UI=OFF >/dev/null
ninja -C "$build" ${BENCH_JOBS:+-j "$BENCH_JOBS"} icons_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/cache"
# The icon cache goes to a folder of this run, never the user's own.
HOME="$work/home" XDG_CACHE_HOME="$work/cache" "$PWD/$build/app/icons_bench" "$tree"
echo "root: $tree ($(nproc) online processors)"
