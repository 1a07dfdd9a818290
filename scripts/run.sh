#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and runs it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/install-deps.sh

cmake --preset linux-debug
cmake --build --preset linux-debug
exec ./build/linux-debug/src/mirvak-vpn "$@"
