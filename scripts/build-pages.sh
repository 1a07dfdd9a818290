#!/usr/bin/env bash
# Builds the pages into frontend/.output/public, where the program's build embeds them.
#   MIRVAK_API_BASE_URL  the service origin compiled into the pages; without it the pages
#                        talk to the real service (a release build)
#   MIRVAK_PING_PROBE_TARGET  the address pinged to see whether the network is up
#                        (default 8.8.8.8; test builds use loopback)
#   MIRVAK_FAVICON_SERVICE_URL  where list entries get their icons ("/ip3/<name>.ico";
#                        test builds use loopback)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../frontend"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
npx nuxt generate
test -f .output/public/loader/index.html
