#!/usr/bin/env bash
# Installs everything Vantorel needs to build, run and test on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libtbb-dev nlohmann-json3-dev libfmt-dev libplist-dev libdeflate-dev libzip-dev
  libsqlite3-dev libbrotli-dev libgtest-dev libgmock-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev
  chromium
  xvfb xauth dbus dbus-x11 at-spi2-core xdg-utils
  util-linux e2fsprogs coreutils findutils python3
  ncdu gdu time zip unzip sqlite3 curl pkexec imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js 20 with its npm: the machine's own when present, else Debian's.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
