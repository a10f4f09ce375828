#!/usr/bin/env bash
# The caches listing against the bare parallel sizing of the same removal paths (the floor) and
# `du -sxB1` of those paths, on a generated XDG cache folder of 1,000 folders holding FILES
# files, with sandbox caches and logs beside it, in the same run: the three totals must agree;
# prints best times of RUNS (warm cache) and the ratios.
#   scripts/bench-caches.sh [FILES (default 300000)] [RUNS (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-300000}
runs=${2:-3}
build=${BUILD_DIR:-build-bench}
source scripts/bench-lib.sh

against_du caches_bench list listing "caches listing: " removal ""
