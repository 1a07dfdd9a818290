#!/usr/bin/env bash
# The C++ sources are formatted as scripts/format.sh formats them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/format.sh" --check
