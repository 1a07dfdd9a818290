#!/usr/bin/env bash
# The package install and the page build are done again only when one of their inputs
# changed. Runs the real scripts and the real npm on a small copy of the tree whose
# "nuxt" is a local package that records each build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts/lib" "$work/frontend/pages" "$work/frontend/test" "$work/fake-nuxt"
cp "$root/scripts/build-pages.sh" "$root/scripts/npm-install.sh" "$work/scripts/"
cp "$root/scripts/lib/stamp.sh" "$work/scripts/lib/"

cat > "$work/fake-nuxt/package.json" <<'JSON'
{ "name": "nuxt", "version": "0.0.0", "bin": { "nuxt": "nuxt.sh" } }
JSON
cat > "$work/fake-nuxt/nuxt.sh" <<'SH'
#!/bin/sh
echo "$*" >> ../builds.log
mkdir -p .output/public/loader && echo page > .output/public/loader/index.html
SH
chmod +x "$work/fake-nuxt/nuxt.sh"
cat > "$work/frontend/package.json" <<'JSON'
{ "name": "pages", "private": true, "dependencies": { "nuxt": "file:../fake-nuxt" } }
JSON
echo '<template>one</template>' > "$work/frontend/pages/index.vue"
echo 'test one' > "$work/frontend/test/index.test.ts"
(cd "$work/frontend" && npm install --no-audit --no-fund --package-lock-only >/dev/null)

failures=0
touch "$work/builds.log"
# Runs the build as scripts/test.sh does and compares what it did with what was expected.
check() {
  local what=$1 want_install=$2 want_build=$3
  # npm ci starts from an empty node_modules: a mark left in it tells whether it ran.
  if [ -d "$work/frontend/node_modules" ]; then touch "$work/frontend/node_modules/.mark"; fi
  local before
  before=$(wc -l < "$work/builds.log")
  local output
  if ! output=$("$work/scripts/build-pages.sh" 2>&1); then
    echo "FAIL $what: the build failed"$'\n'"$output"
    failures=$((failures + 1))
    return
  fi
  local installed=no built=no
  [ -e "$work/frontend/node_modules/.mark" ] || installed=yes
  [ "$(wc -l < "$work/builds.log")" -gt "$before" ] && built=yes
  if [ "$installed" = "$want_install" ] && [ "$built" = "$want_build" ]; then
    echo "ok   $what: install $installed, build $built"
  else
    echo "FAIL $what: install $installed (want $want_install), build $built (want $want_build)"
    echo "$output"
    failures=$((failures + 1))
  fi
}

export MIRVAK_API_BASE_URL=http://127.0.0.1:8787
check "fresh tree" yes yes
check "nothing changed" no no
echo '<template>two</template>' > "$work/frontend/pages/index.vue"
check "page source changed" no yes
check "nothing changed after that" no no
echo '<template>three</template>' > "$work/frontend/pages/new.vue"
check "page source added" no yes
echo 'test two' > "$work/frontend/test/index.test.ts"
check "only a test changed" no no
MIRVAK_API_BASE_URL=http://127.0.0.1:9999 check "another service address" no yes
check "the first address again" no yes
(cd "$work/frontend" && sed -i 's/"pages"/"pages-renamed"/' package.json package-lock.json)
check "lock file changed" yes yes
rm -rf "$work/frontend/.output"
check "build output removed" no yes
rm -rf "$work/frontend/node_modules"
check "packages removed, same lock file" yes no
echo garbage > "$work/frontend/node_modules/.mirvak-install-stamp"
check "install stamp from elsewhere" yes no

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
