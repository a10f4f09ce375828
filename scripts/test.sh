#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test suite: the engine and
# application (CTest), the web interface (Vitest and the browser test) and the desktop window
# (under Xvfb). Run from anywhere, as root on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

build=${VANTOREL_BUILD_DIR:-$root/build}
jobs=$(nproc)

# Tests never see the real home, Trash or temporary folder.
sandbox=$(mktemp -d /tmp/vantorel-tests.XXXXXX)
trap 'chmod -R u+rwX "$sandbox" 2>/dev/null; rm -rf "$sandbox"' EXIT
test_env() {
  mkdir -p "$sandbox/home" "$sandbox/tmp" "$sandbox/xdg/data" "$sandbox/xdg/cache" \
           "$sandbox/xdg/config" "$sandbox/xdg/state" "$sandbox/xdg/runtime"
  chmod 0755 "$sandbox" "$sandbox/home"
  chmod 1777 "$sandbox/tmp"
  chmod 0700 "$sandbox/xdg/runtime"
  env HOME="$sandbox/home" TMPDIR="$sandbox/tmp" \
      XDG_DATA_HOME="$sandbox/xdg/data" XDG_CACHE_HOME="$sandbox/xdg/cache" \
      XDG_CONFIG_HOME="$sandbox/xdg/config" XDG_STATE_HOME="$sandbox/xdg/state" \
      XDG_RUNTIME_DIR="$sandbox/xdg/runtime" "$@"
}

# The page's packages first, so the native build can embed the built page.
if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ninja -C "$build" -j "$jobs"

echo "== engine and application tests (ctest)"
test_env ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
echo "== end-to-end browser tests"; VANTOREL_BUILD_DIR="$build" bash scripts/test-e2e.sh

if [ -x scripts/test-ui.sh ]; then
  echo "== web interface tests"
  bash scripts/test-ui.sh
fi

if [ -x scripts/test-gui.sh ]; then
  echo "== desktop window tests"
  test_env env VANTOREL_BUILD_DIR="$build" bash scripts/test-gui.sh
fi
