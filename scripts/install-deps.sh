#!/usr/bin/env bash
# Installs everything Vantorel needs to build, run and test on Debian 12 (run as root), and
# checks that Node.js and npm are new enough for the web page.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  libtbb-dev nlohmann-json3-dev libfmt-dev libplist-dev libdeflate-dev libzip-dev
  libsqlite3-dev libbrotli-dev libicu-dev libgtest-dev libgmock-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev libgdk-pixbuf-2.0-dev
  chromium
  xvfb xauth dbus dbus-x11 at-spi2-core xdg-utils
  util-linux e2fsprogs dosfstools coreutils findutils python3
  # The Trash beside the desktop's own tools (gvfs: gio's restore from the Trash), and on the
  # file systems users carry.
  libglib2.0-bin gvfs trash-cli exfatprogs exfat-fuse ntfs-3g btrfs-progs
  ncdu gdu time zip unzip p7zip-full sqlite3 curl pkexec imagemagick
  # Real package managers for the package-manager tests (run only inside temporary homes).
  golang-go cargo ruby pipx python3-pip python3-venv python3-setuptools python3-wheel
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js with its npm: the machine's own when present, else Debian's (checked below).
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if ((${#missing[@]})); then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# What the page needs: Node from ui/package.json "engines" (Vite and Vitest need it), npm 7 or
# newer for the lock file's format (lockfileVersion 3).
need_node=$(sed -n 's/^ *"node": *">= *\([0-9][0-9.]*\)".*/\1/p' "$root/ui/package.json" | head -n1)
need_npm=7
if [ -z "$need_node" ]; then
  echo "install-deps: no \"engines\": {\"node\": \">=X.Y\"} in ui/package.json" >&2
  exit 1
fi

# at_least HAVE NEED: true when version HAVE is NEED or newer.
at_least() { [ "$(printf '%s\n' "$2" "$1" | sort -V | head -n1)" = "$2" ]; }

have_node=$(node --version 2>/dev/null | sed 's/^v//')
have_npm=$(npm --version 2>/dev/null || true)
if [ -z "$have_node" ] || ! at_least "$have_node" "$need_node"; then
  echo "install-deps: the web page needs Node.js $need_node or newer (ui/package.json" \
    "\"engines\"), found ${have_node:-none} at $(command -v node || echo '(not installed)')." >&2
  echo "install-deps: Debian 12's own nodejs is 18; install Node.js $need_node or newer" \
    "with its npm, then run this again." >&2
  exit 1
fi
if [ -z "$have_npm" ] || ! at_least "$have_npm" "$need_npm"; then
  echo "install-deps: the web page's lock file needs npm $need_npm or newer, found" \
    "${have_npm:-none}; install the npm that comes with Node.js $have_node." >&2
  exit 1
fi
echo "install-deps: Node.js $have_node (needs $need_node+), npm $have_npm (needs $need_npm+)"

# pnpm, Yarn 1, Bun and Deno at the exact versions of their lock file, for the engine's tests
# that run developer tools for real; the tests find them in this folder's node_modules/.bin.
(cd "$root/core/tests/tools" && npm ci --no-audit --no-fund)
