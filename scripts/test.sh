#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
# Run as root (or with sudo available) so that the TUN and ICMP tests can run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/install-deps.sh

# The program embeds the pages, built against the service stand-in and with every address
# they reach on loopback. This is their one build of the run: the suites test this build.
(source scripts/lib/stand-in.sh && ./scripts/build-pages.sh)

cmake --preset linux-debug
cmake --build --preset linux-debug
ctest --preset linux-debug

for suite in scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite"
done
