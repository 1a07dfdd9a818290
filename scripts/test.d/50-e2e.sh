#!/usr/bin/env bash
# End to end: the real program (test build, with --automation) in a real web view under
# Xvfb, driven through WebKitWebDriver. Needs the linux-debug build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root/tests/e2e"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

export MIRVAK_BUILD_DIR="${MIRVAK_BUILD_DIR:-$root/build/linux-debug}"
# Nothing in the tests may talk to an accessibility bus or a desktop session.
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS

xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  node --test --test-concurrency=1 --test-timeout=180000 shell.test.mjs pages.test.mjs account.test.mjs screens.test.mjs loader-update.test.mjs
echo "screenshots: $MIRVAK_BUILD_DIR/e2e-*.png"
