#!/usr/bin/env bash
# End to end: the desktop integration of the real program under Xvfb (second start,
# tray icon and menu in a real system tray, native error box). Needs the linux-debug
# build; the engine part of the tray test needs root for its TUN device.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/tests/e2e/run.sh" --test-timeout=180000 desktop.test.mjs
