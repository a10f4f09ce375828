#!/usr/bin/env bash
# The junk scan's body (no tools) against the bare parallel sizing of the same item paths (the
# floor) and `du -sxB1` of those paths, on a generated home of about FILES files under the
# rules' folders, in the same run: the three totals must agree; prints best times of RUNS (warm
# cache) and the ratios.
#   scripts/bench-junk.sh [FILES (default 300000)] [RUNS (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-300000}
runs=${2:-3}
build=${BUILD_DIR:-build-bench}
source scripts/bench-lib.sh

against_du junk_bench scan scan "junk scan:  " item " (goal > 1)"
