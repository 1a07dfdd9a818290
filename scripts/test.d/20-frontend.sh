#!/usr/bin/env bash
# The pages: type-check, unit and component tests. Their static build, which the program
# embeds, is made once by scripts/test.sh before the native build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
"$root/scripts/npm-install.sh" "$root/frontend"
cd "$root/frontend"

npx nuxt prepare
npx vue-tsc --noEmit
npx vitest run
