#!/usr/bin/env bash
# The build scripts: what a second run skips and what makes it redo a step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/tests/scripts/build_steps_test.sh"
