#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and runs it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/install-deps.sh

# A local run talks to the service stand-in on loopback, not to the real service, and
# keeps its network probe on loopback too.
node tools/service-stand-in/main.mjs &
stand_in=$!
trap 'kill "$stand_in" 2>/dev/null || true' EXIT
(source scripts/lib/stand-in.sh && ./scripts/build-pages.sh)

cmake --preset linux-debug
cmake --build --preset linux-debug
./build/linux-debug/src/mirvak-vpn "$@"
