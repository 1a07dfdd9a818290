#!/usr/bin/env bash
# End to end: the real program's update commands against the update service
# stand-in over HTTPS on loopback, called from the program's own page under Xvfb.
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
  node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=tap updater.test.mjs updater-restart.test.mjs
