#!/usr/bin/env bash
# The page's work after a removal and the Overview's total, each against its floor (a plain walk
# over the same cached data; a plain sort of the same found items). Prints Vitest's figures.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../ui"
if [[ ! -d node_modules ]]; then npm ci --no-audit --no-fund; fi
npx vitest bench --run bench/shell.bench.ts
