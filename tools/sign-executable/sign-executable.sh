#!/usr/bin/env bash
# Signs a program file for the updater's signer check.
#   sign-executable.sh SIGNER_KEY.pem FILE
#     Linux programs: appends the program's signature block
#     [content][Ed25519 signature of SHA-256(content)][public key]["MIRVAK-SIGNED-01"]
#   sign-executable.sh --authenticode SIGNER_CERTS.pem SIGNER_KEY.pem FILE
#     Windows programs: an Authenticode signature (SHA-256) made with osslsigncode;
#     SIGNER_CERTS.pem holds the signer's certificate first, then its chain.
set -euo pipefail
usage="usage: sign-executable.sh [--authenticode SIGNER_CERTS.pem] SIGNER_KEY.pem FILE"
certs=""
if [ "${1:-}" = "--authenticode" ]; then
  certs="${2:?$usage}"
  shift 2
fi
key="${1:?$usage}"
file="${2:?$usage}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if [ -n "$certs" ]; then
  osslsigncode sign -certs "$certs" -key "$key" -h sha256 -n "Mirvak VPN" \
    -in "$file" -out "$work/signed" >/dev/null
  # Keep the file itself (its mode, its links): overwrite, do not replace.
  cat "$work/signed" > "$file"
  exit 0
fi

openssl dgst -sha256 -binary "$file" > "$work/digest"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/digest" -out "$work/signature"
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 > "$work/public"
[ "$(stat -c %s "$work/signature")" = 64 ] && [ "$(stat -c %s "$work/public")" = 32 ]
{ cat "$work/signature" "$work/public"; printf 'MIRVAK-SIGNED-01'; } >> "$file"
