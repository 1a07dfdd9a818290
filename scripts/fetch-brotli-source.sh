#!/usr/bin/env bash
# Unpacks the Debian source package of the host's libbrotli into .cache/third_party/,
# for the Windows build's brotli decoder: Debian ships no MinGW build of it, so the
# cross build compiles the same sources the Linux library was built from.
# apt runs with a private state, so the system's own sources are left as they are.
# Safe to run again.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dest="$here/.cache/third_party"
version="$(dpkg-query -W -f='${source:Version}' libbrotli-dev)"
target="$dest/brotli-$version"
if [ -f "$target/.complete" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

# The source index of every Debian archive the system installs from: its deb822
# stanzas signed with Debian's archive key, or its one-line "deb" entries of a
# .../debian or .../debian-security tree.
{
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    awk -v RS= -v ORS='\n\n' '/debian-archive-keyring/ && /(^|\n)Types:[^\n]*deb/ {
      sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    awk '$1 == "deb" && $0 ~ /\/debian(-security)?\/? / { $1 = "deb-src"; print }' "$file"
  done
} >"$work/debian.sources.tmp"
# One-line entries go in a .list file, stanzas in a .sources file.
grep -E '^deb-src ' "$work/debian.sources.tmp" >"$work/debian.list" || true
grep -vE '^deb-src ' "$work/debian.sources.tmp" >"$work/debian.sources" || true
mkdir -p "$work/parts"
[ -s "$work/debian.list" ] && mv "$work/debian.list" "$work/parts/"
[ -s "$work/debian.sources" ] && grep -q Types "$work/debian.sources" && mv "$work/debian.sources" "$work/parts/"
if [ -z "$(ls -A "$work/parts")" ]; then
  echo "fetch-brotli-source: no Debian archive found in the apt sources" >&2
  exit 1
fi

apt_private=(
  -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${apt_private[@]}" -q update >/dev/null
(cd "$work/src" && apt-get "${apt_private[@]}" -q source "brotli=$version" >/dev/null)

unpacked="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'brotli-*' | head -n1)"
if [ ! -f "$unpacked/c/dec/decode.c" ] || [ ! -f "$unpacked/LICENSE" ]; then
  echo "fetch-brotli-source: brotli $version did not unpack" >&2
  exit 1
fi
mkdir -p "$dest"
rm -rf "$target"
mv "$unpacked" "$target"
touch "$target/.complete"
echo "fetch-brotli-source: brotli $version (MIT) in $target"
