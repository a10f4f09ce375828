#!/usr/bin/env bash
# End-to-end browser tests: runs every ui/e2e/*.mjs against the built loopback test host
# (VANTOREL_BUILD_DIR, default build/) in headless Chromium. Each test builds its own fixture
# home in a temporary folder; screenshots go to artifacts/e2e/<test>/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=${VANTOREL_BUILD_DIR:-$root/build}
host="$build/app/vantorel_testhost"
if [[ ! -x "$host" ]]; then
  echo "test-e2e: $host is missing; build first" >&2
  exit 1
fi
if [[ ! -d "$root/ui/node_modules" ]]; then
  (cd "$root/ui" && npm ci --no-audit --no-fund)
fi

export VANTOREL_BUILD_DIR="$build"
export ARTIFACTS_DIR="$root/artifacts/e2e"
mkdir -p "$ARTIFACTS_DIR"

passed=0
failed=0
cd "$root/ui"
for test in e2e/*.mjs; do
  [[ "$(basename "$test")" == harness.mjs ]] && continue
  echo "== $test"
  if node "$test"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $test"
  fi
done
echo "end-to-end: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
