#!/usr/bin/env bash
# Installs every system package the project needs on a fresh Debian 12 machine,
# then the front-end's npm packages. Safe to run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache git
  # the C++ formatter (scripts/format.sh)
  clang-format-16
  # native libraries
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libpng-dev libbrotli-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 procps util-linux openssl python3 desktop-file-utils libglib2.0-bin
  xvfb xauth x11-utils xdotool trayer webkit2gtk-driver dbus-x11 at-spi2-core
  # a Secret Service for the sealing tests, run on a private bus
  dbus gnome-keyring
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # Windows cross build and its tests
  mingw-w64 wine wine64 osslsigncode
)
# The machine's own Node.js may come with npm built in; only add Debian's when missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The brotli decoder's sources for the Windows build.
"$here/scripts/fetch-brotli-source.sh"

for folder in frontend tests/e2e; do
  if [ -f "$here/$folder/package-lock.json" ]; then
    "$here/scripts/npm-install.sh" "$here/$folder"
  fi
done
