#!/usr/bin/env bash
# Appends the program's signature block to a file:
#   [content][Ed25519 signature of SHA-256(content)][public key]["MIRVAK-SIGNED-01"]
# Usage: sign-executable.sh SIGNER_KEY.pem FILE
set -euo pipefail
key="${1:?usage: sign-executable.sh SIGNER_KEY.pem FILE}"
file="${2:?usage: sign-executable.sh SIGNER_KEY.pem FILE}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

openssl dgst -sha256 -binary "$file" > "$work/digest"
openssl pkeyutl -sign -rawin -inkey "$key" -in "$work/digest" -out "$work/signature"
openssl pkey -in "$key" -pubout -outform DER | tail -c 32 > "$work/public"
[ "$(stat -c %s "$work/signature")" = 64 ] && [ "$(stat -c %s "$work/public")" = 32 ]
{ cat "$work/signature" "$work/public"; printf 'MIRVAK-SIGNED-01'; } >> "$file"
