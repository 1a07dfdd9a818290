#!/usr/bin/env bash
# End to end: the real program (test build, with --automation) in a real web view under
# Xvfb, driven through WebKitWebDriver. Needs the linux-debug build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/tests/e2e/run.sh" --test-timeout=180000 \
  shell.test.mjs pages.test.mjs account.test.mjs screens.test.mjs secrets.test.mjs loader-update.test.mjs web-process.test.mjs
echo "screenshots: ${MIRVAK_BUILD_DIR:-$root/build/linux-debug}/e2e-*.png"
