#!/usr/bin/env bash
# End to end: bursts of page commands through the real web view; every call must get its
# own answer and the program must live on. Then deep and huge input on every road into the
# program: refused by its bound, and the program's memory comes back. Needs the linux-debug
# build (or MIRVAK_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/tests/e2e/run.sh" --test-timeout=600000 stress.test.mjs bounds.test.mjs
