#!/usr/bin/env bash
# Builds the application, with the web page when Node is available (the page's packages are
# installed on first use), and starts it. VANTOREL_BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VANTOREL_BUILD_DIR:-$PWD/build}

if [ -f ui/package-lock.json ] && command -v npm >/dev/null && [ ! -d ui/node_modules ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" vantorel
exec "$build/app/vantorel"
