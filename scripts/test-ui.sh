#!/usr/bin/env bash
# Web interface checks: install (when needed), type check, lint, unit tests, build, browser test.
# Runs from the repository root; expects the Debian packages of scripts/install-deps.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/ui"

if [[ ! -d node_modules || package-lock.json -nt node_modules ]]; then
  echo "== npm ci"
  npm ci --no-audit --no-fund
  touch node_modules
fi

# The type check and the lint run beside the unit tests (each mostly on one core); their
# output is shown once the unit tests are done, and either failing fails the run.
checks=$(mktemp -d)
trap 'rm -rf "$checks"' EXIT
npx tsc --noEmit -p tsconfig.json >"$checks/types.log" 2>&1 &
types=$!
npx eslint src bench >"$checks/lint.log" 2>&1 &
lint=$!

echo "== unit tests"
npx vitest run

status=0
echo "== type check"
wait "$types" || status=1
cat "$checks/types.log"
echo "== lint (import cycles and import zones)"
wait "$lint" || status=1
cat "$checks/lint.log"
[[ $status -eq 0 ]]

echo "== build"
npx vite build

echo "== the entry chunk stays small (views and their libraries load when first shown)"
entry=$(sed -nE 's/.*<script type="module"[^>]* src="\.\/([^"]+)".*/\1/p' dist/index.html)
entry_bytes=$(stat -c %s "dist/$entry")
if (( entry_bytes > 350000 )); then
  echo "FAIL: $entry is $entry_bytes bytes, more than 350000"
  exit 1
fi
echo "ok   $entry: $entry_bytes bytes"

echo "== browser test"
mkdir -p "$root/artifacts/ui"
ARTIFACTS_DIR="$root/artifacts/ui" node tests/browser/trash_card.mjs
ARTIFACTS_DIR="$root/artifacts/ui" node tests/browser/packages_preview.mjs

echo "== browser test of the command bridge through the test host"
host_bin="${VANTOREL_BUILD_DIR:-$root/build}/app/vantorel_testhost"
if [[ -x "$host_bin" ]]; then
  node tests/browser/bridge_key.mjs "$host_bin"
else
  echo "SKIP: $host_bin is not built (build the native side first)"
fi
