#!/usr/bin/env bash
# End to end on Windows: the real mirvak-vpn.exe under Wine, on an X server with a
# system tray and in a Wine prefix of its own. Its desktop side (self-install,
# window, tray, second start, failure box, setup step), then its web views driven
# through the stand-in WebView2 runtime, and its update commands against the update
# stand-in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

# The test CA and the stand-in's names are bound over the system's files in a mount
# namespace of this run's own.
if [[ -z "${MIRVAK_EXE_NAMESPACE:-}" ]]; then
  exec env MIRVAK_EXE_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

if [[ -z "${MIRVAK_EXE_XVFB:-}" ]]; then
  exec env MIRVAK_EXE_XVFB=1 scripts/lib/with-xvfb bash "$0" "$@"
fi

cmake --preset windows-cross >/dev/null
cmake --build --preset windows-cross

prefix="$(mktemp -d)"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill $(jobs -p) >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix first, with its background services detached from our output.
wine wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p 120 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

export MIRVAK_TEST_PKI="$prefix/pki"
tools/update-stand-in/trust-under-wine.sh "$MIRVAK_TEST_PKI"

# A system tray for the icon to dock in.
trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &

export MIRVAK_WINDOWS_BUILD_DIR="$root/build/windows-cross"
# Test files may be named on the command line; all of them by default.
suites=("$@")
[[ ${#suites[@]} -gt 0 ]] || suites=(tests/e2e-windows/desktop.test.mjs
  tests/e2e-windows/webview.test.mjs tests/e2e-windows/updater.test.mjs)
node --test --test-concurrency=1 --test-timeout=240000 "${suites[@]}"
