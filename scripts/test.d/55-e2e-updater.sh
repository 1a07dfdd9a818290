#!/usr/bin/env bash
# End to end: the real program's update commands against the update service
# stand-in over HTTPS on loopback, called from the program's own page under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/tests/e2e/run.sh" --test-timeout=300000 --test-reporter=tap \
  updater.test.mjs updater-restart.test.mjs
