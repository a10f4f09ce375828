#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite: the format check, the
# engine and application (CTest), the web interface (Vitest and the browser test) and the
# desktop window (under Xvfb). Run from anywhere, as root on a fresh Debian 12 machine.
#
# Nothing is optional here: a suite that cannot run fails the run, the build options are given
# explicitly, and the run checks that every test program is registered and that the built page
# (not the fallback page) is embedded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/sandbox.sh

build=${VANTOREL_BUILD_DIR:-$root/build}
jobs=${VANTOREL_JOBS:-$(nproc)}

# Every test program CTest must list (an executable's name or a test's name): a glob that
# comes up empty or a target that quietly drops out of the build shows up here.
required_tests=(core_tests app_tests page_tests testhost_smoke)

sandbox_init
mkdir -p "$sandbox/logs"
summary=()

# stage NAME PATTERN COMMAND...: runs COMMAND, its output shown and kept; adds NAME, the time
# taken and the output lines matching PATTERN (the runners' own summaries) to the summary.
stage() {
  local name=$1 pattern=$2
  shift 2
  local log="$sandbox/logs/${name// /-}.log" start=$SECONDS status=0
  echo "== $name"
  "$@" 2>&1 | tee "$log" || status=$?
  local took=$((SECONDS - start)) line=""
  if [ -n "$pattern" ]; then
    line=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -aE "$pattern" | sed 's/^ *//; s/  */ /g' |
      paste -sd ';' | sed 's/;/; /g') || true
  fi
  if [ "$status" != 0 ]; then
    summary+=("FAIL  $name (${took}s) $line")
    print_summary
    exit "$status"
  fi
  summary+=("ok    $name (${took}s) $line")
}

print_summary() {
  echo
  echo "== summary"
  printf '%s\n' "${summary[@]}"
}

stage "install dependencies" "^install-deps: Node" bash scripts/install-deps.sh
stage "format check" "^check-format:" bash scripts/check-format.sh

# The page's packages first, so the native build can embed the built page.
stage "page packages" "^added " bash -c 'cd ui && npm ci --no-audit --no-fund'

stage "configure" "" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOREL_BUILD_APP=ON -DVANTOREL_BUILD_TESTS=ON -DVANTOREL_BUILD_UI=ON
stage "build" "" ninja -C "$build" -j "$jobs"

check_registered() {
  if [ ! -f "$build/ui-dist.stamp" ]; then
    echo "FAIL: the build embedded the fallback page instead of the page built by Vite"
    return 1
  fi
  ctest --test-dir "$build" --show-only=json-v1 >"$sandbox/tests.json"
  python3 - "$sandbox/tests.json" "${required_tests[@]}" <<'PY'
import json, os, sys
tests = json.load(open(sys.argv[1]))["tests"]
seen = {}
for t in tests:
    for key in {t["name"], os.path.basename((t.get("command") or [""])[0])}:
        seen[key] = seen.get(key, 0) + 1
missing = [name for name in sys.argv[2:] if not seen.get(name)]
for name in sys.argv[2:]:
    print(f"{name}: {seen.get(name, 0)} test(s)")
if missing:
    print("FAIL: not registered with CTest: " + ", ".join(missing))
    sys.exit(1)
print(f"registered: {len(tests)} tests")
PY
}
stage "registered tests" "^registered:" check_registered

stage "engine and application tests (ctest)" "tests passed" \
  test_env ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
stage "end-to-end browser tests" "^end-to-end:" \
  test_env env VANTOREL_BUILD_DIR="$build" bash scripts/test-e2e.sh
stage "web interface tests" "^ *(Test Files|Tests) +[0-9]|^browser test" test_env bash scripts/test-ui.sh
stage "desktop window tests" "^window test:" \
  test_env env VANTOREL_BUILD_DIR="$build" bash scripts/test-gui.sh

print_summary
