#!/usr/bin/env bash
# Space map benchmark (not a test): on the largest answer the engine sends (400 children,
# previews of 24 nodes for the first 48, a remainder) times space_map_layout against a bare d3
# squarified tree map, the map's render in headless Chromium against a plain render of as many
# placed boxes, and opening a folder through the loopback test host from the click to the new
# tiles beside the space_children round trip alone. Prints its figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=${VANTOREL_BUILD_DIR:-$root/build}
if [[ ! -x "$build/app/vantorel_testhost" ]]; then
  echo "bench-space-map: $build/app/vantorel_testhost is missing; build first" >&2
  exit 1
fi
cd "$root/ui"
[[ -d node_modules ]] || npm ci --no-audit --no-fund
npx vite build --config bench/vite.config.ts --logLevel warn
VANTOREL_BUILD_DIR="$build" node bench/run.mjs
