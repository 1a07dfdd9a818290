#!/usr/bin/env bash
# End to end: the desktop integration of the real program under Xvfb (second start,
# tray icon and menu in a real system tray, native error box). Needs the linux-debug
# build; the engine part of the tray test needs root for its TUN device.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root/tests/e2e"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

export MIRVAK_BUILD_DIR="${MIRVAK_BUILD_DIR:-$root/build/linux-debug}"
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node --test --test-concurrency=1 --test-timeout=180000 desktop.test.mjs
