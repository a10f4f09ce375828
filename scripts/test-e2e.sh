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

# The tests share nothing but the machine: up to VANTOREL_E2E_JOBS (default 4) run at once,
# each one's output kept and shown whole, in order, once it has ended.
parallel=${VANTOREL_E2E_JOBS:-4}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cd "$root/ui"
tests=()
for test in e2e/*.mjs; do
  [[ "$(basename "$test")" == harness.mjs ]] && continue
  tests+=("$test")
done
run_one() {  # run_one <test>: its output and exit status into the log folder
  local name status=0
  name=$(basename "$1" .mjs)
  node "$1" >"$logs/$name.log" 2>&1 || status=$?
  echo "$status" >"$logs/$name.status"
}
for test in "${tests[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  run_one "$test" &
done
wait

passed=0
failed=0
for test in "${tests[@]}"; do
  name=$(basename "$test" .mjs)
  echo "== $test"
  cat "$logs/$name.log"
  if [[ "$(cat "$logs/$name.status" 2>/dev/null)" == 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $test"
  fi
done
echo "end-to-end: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
