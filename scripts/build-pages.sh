#!/usr/bin/env bash
# Builds the pages into frontend/.output/public, where the program's build embeds them.
#   MIRVAK_API_BASE_URL  the service origin compiled into the pages; without it the pages
#                        talk to the real service (a release build)
#   MIRVAK_PING_PROBE_TARGET  the address pinged to see whether the network is up
#                        (default 8.8.8.8; test builds use loopback)
#   MIRVAK_FAVICON_SERVICE_URL  where list entries get their icons ("/ip3/<name>.ico";
#                        test builds use loopback)
set -euo pipefail
scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$scripts/lib/stamp.sh"
cd "$scripts/../frontend"

"$scripts/npm-install.sh" .

# The build is made again only when something it is made from changed: the sources
# (not the tests), the installed packages, the settings above or this script.
stamp=.output/.mirvak-pages-stamp
sources=()
for entry in *; do
  case "$entry" in node_modules | dist | test) continue ;; esac
  sources+=("$entry")
done
inputs="$(stamp_of "${sources[@]}" .nuxtrc node_modules/.mirvak-install-stamp "$scripts/build-pages.sh")"
inputs+=" api=${MIRVAK_API_BASE_URL-} probe=${MIRVAK_PING_PROBE_TARGET-} favicons=${MIRVAK_FAVICON_SERVICE_URL-}"
if [ -f .output/public/loader/index.html ] && stamp_current "$stamp" "$inputs"; then
  echo "pages: current, not built again"
  exit 0
fi
rm -f "$stamp"
npx nuxt generate
test -f .output/public/loader/index.html
printf '%s\n' "$inputs" > "$stamp"
