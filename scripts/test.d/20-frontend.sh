#!/usr/bin/env bash
# The pages: type-check, unit and component tests, then the static build that the
# program embeds (against the service stand-in, as scripts/test.sh builds it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root/frontend"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

npx nuxt prepare
npx vue-tsc --noEmit
npx vitest run
MIRVAK_API_BASE_URL="${MIRVAK_API_BASE_URL:-http://127.0.0.1:8787}" \
  MIRVAK_PING_PROBE_TARGET="${MIRVAK_PING_PROBE_TARGET:-127.0.0.1}" \
  MIRVAK_FAVICON_SERVICE_URL="${MIRVAK_FAVICON_SERVICE_URL:-http://127.0.0.1:8787/icons}" "$root/scripts/build-pages.sh"
