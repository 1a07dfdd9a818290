#!/usr/bin/env bash
# The pages: type-check, unit and component tests, then the static build that the
# program embeds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../frontend"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

npx nuxt prepare
npx vue-tsc --noEmit
npx vitest run
npx nuxt generate
test -f .output/public/loader/index.html
