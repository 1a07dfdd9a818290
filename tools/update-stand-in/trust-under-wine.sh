#!/usr/bin/env bash
# Makes a test PKI in PKI_DIR and lets Wine trust it: the CA appended to the system's
# bundle and the stand-ins' names added to the hosts file, both bound over the
# system's files. Run it inside a mount namespace of the caller's own, so that
# nothing outside sees them.
# Usage: trust-under-wine.sh PKI_DIR
set -euo pipefail
pki="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

"$here/make-test-pki.sh" "$pki"
bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$pki/ca.pem" > "$pki/ca-bundle.crt"
mount --bind "$pki/ca-bundle.crt" "$bundle"
{ cat /etc/hosts
  echo "127.0.0.1 storage.localhost updates.localhost files.localhost elsewhere.localhost"
} > "$pki/hosts"
mount --bind "$pki/hosts" /etc/hosts
