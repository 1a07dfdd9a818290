#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with MinGW-w64, its tests run under Wine
# in a fresh prefix.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

prefix="$(mktemp -d)"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cmake --preset windows-cross
cmake --build --preset windows-cross
ctest --preset windows-cross
