#!/usr/bin/env bash
# The Windows x86-64 build, cross-compiled with MinGW-w64, its tests run under Wine
# in a fresh prefix, against update stand-ins on loopback.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

# Wine's HTTPS trusts the system's CA bundle and resolves through /etc/hosts: the
# test CA and the stand-ins' names are bound over both in a mount namespace of
# this run's own, so that nothing outside it sees them.
if [[ -z "${MIRVAK_WINDOWS_NAMESPACE:-}" ]]; then
  exec env MIRVAK_WINDOWS_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

# The shell's Win32 tests make windows, dialogs and a tray icon: they run on an X
# server of their own.
if [[ -z "${MIRVAK_WINDOWS_XVFB:-}" ]]; then
  exec env MIRVAK_WINDOWS_XVFB=1 scripts/lib/with-xvfb bash "$0" "$@"
fi

prefix="$(mktemp -d)"
tun=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill $(jobs -p) >/dev/null 2>&1 || true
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

# Keys, the trusted CA in the bundle, the names in the hosts file.
pki="$prefix/pki"
tools/update-stand-in/trust-under-wine.sh "$pki"
openssl rand -hex 32 > "$pki/key.hex"

# Signed copies of the updater probe: the running build, a new build, one from
# another signer, one changed after signing, one not signed.
signed="$prefix/signed"
mkdir -p "$signed"
probe=build/windows-cross/tests/mirvak_updater_probe.exe
sign() { tools/sign-executable/sign-executable.sh --authenticode "$pki/$1.cert.pem" "$pki/$1.cert.key" "$2"; }
cp "$probe" "$signed/running.exe" && sign signer "$signed/running.exe"
cp "$probe" "$signed/next.exe" && printf 'next build' >> "$signed/next.exe" && sign signer "$signed/next.exe"
cp "$probe" "$signed/other-signer.exe" && sign other-signer "$signed/other-signer.exe"
cp "$signed/running.exe" "$signed/tampered.exe"
printf '\x01' | dd of="$signed/tampered.exe" bs=1 seek=1024 conv=notrunc status=none
cp "$probe" "$signed/unsigned.exe"
export MIRVAK_TEST_PKI="$pki" MIRVAK_TEST_SIGNED="$signed"

# A program folder with a link to a folder beside it, as any process of the user
# can make one. Wine cannot make a junction, but it shows a Linux link to a
# folder as a reparse point.
links="$prefix/links"
mkdir -p "$links/program" "$links/outside"
ln -s ../outside "$links/program/linked"
export MIRVAK_TEST_LINKS="$links"

# The stand-ins: one with the trusted certificate, one with an untrusted one.
start_stand_in() { # NAME CERT KEY
  local dir="$prefix/$1"
  mkdir -p "$dir"
  echo '{}' > "$dir/behaviour.json"
  # It ends with this script (it asks the system to end it with its parent).
  python3 tools/update-stand-in/update_stand_in.py --cert "$2" --cert-key "$3" \
    --key-hex "$(cat "$pki/key.hex")" --behaviour "$dir/behaviour.json" \
    --log "$dir/requests.jsonl" > "$dir/started" &
  for _ in $(seq 100); do
    [[ -s "$dir/started" ]] && break
    sleep 0.1
  done
  cut -d' ' -f1 "$dir/started" > "$dir/port"
  [[ -s "$dir/port" ]] || { echo "80-windows: the stand-in $1 did not start" >&2; exit 1; }
}
start_stand_in stand-in "$pki/server.pem" "$pki/server.key"
start_stand_in untrusted "$pki/untrusted-server.pem" "$pki/untrusted-server.key"
export MIRVAK_TEST_STAND_IN="$prefix/stand-in" MIRVAK_TEST_UNTRUSTED_STAND_IN="$prefix/untrusted"

# Set the prefix up first, with its background services detached from our output:
# started by the first test run instead, they would hold ctest's output pipe open
# after the tests have ended.
wine wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
wineserver -p 120 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --preset windows-cross
