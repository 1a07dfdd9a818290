#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with MinGW-w64, its tests run under Wine
# in a fresh prefix.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

# The shell's Win32 tests make windows, dialogs and a tray icon: they run on an X
# server of their own.
if [[ -z "${MIRVAK_WINDOWS_XVFB:-}" ]]; then
  # Not exec'd: xvfb-run waits for a signal that a namespace's first process may not get.
  env MIRVAK_WINDOWS_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    bash "$0" "$@"
  exit $?
fi

prefix="$(mktemp -d)"
tun=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  if [[ -n "$tun" ]]; then ip link del "$tun" >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
export WINEPREFIX="$prefix/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Wine lists the host's network interfaces: a TUN device made here is what the
# adapter test looks for. Making one needs CAP_NET_ADMIN; without it that test skips.
candidate="mvk-wt-$$"
if ip tuntap add dev "$candidate" mode tun >/dev/null 2>&1; then
  tun="$candidate"
  export MIRVAK_TEST_HOST_TUN="$tun"
else
  echo "80-windows: cannot make a TUN device (no CAP_NET_ADMIN?); the adapter test will skip"
fi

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
