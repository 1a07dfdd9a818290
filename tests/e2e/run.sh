#!/usr/bin/env bash
# Runs end-to-end test files against the linux-debug build under Xvfb:
#   tests/e2e/run.sh [node --test options] file.test.mjs...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root/tests/e2e"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

export MIRVAK_BUILD_DIR="${MIRVAK_BUILD_DIR:-$root/build/linux-debug}"
# Nothing in the tests may talk to an accessibility bus or a desktop session. A session bus
# address where nothing listens, rather than none: without one, D-Bus clients start a bus
# of their own on the X display. Tests that need a bus start a private one.
export NO_AT_BRIDGE=1
no_bus="$(mktemp -d)"
trap 'rm -rf "$no_bus"' EXIT
export DBUS_SESSION_BUS_ADDRESS="unix:path=$no_bus/no-session-bus"

"$root/scripts/lib/with-xvfb" node --test --test-concurrency=1 "$@"
