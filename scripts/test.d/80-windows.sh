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

# Set the prefix up first, with its background services detached from our output:
# started by the first test run instead, they would hold ctest's output pipe open
# after the tests have ended.
wine wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p 120 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --preset windows-cross
