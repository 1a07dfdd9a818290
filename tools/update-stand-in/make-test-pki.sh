#!/usr/bin/env bash
# Creates a throw-away test CA, a server certificate for the stand-in's
# loopback names and an Ed25519 code-signing key in the given folder.
set -euo pipefail
out="${1:?usage: make-test-pki.sh OUT_DIR}"
mkdir -p "$out"
cd "$out"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=Update stand-in test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=updates.localhost" 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:storage.localhost,DNS:updates.localhost,DNS:files.localhost,DNS:localhost,IP:127.0.0.1
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 2 -extfile server.ext 2>/dev/null
openssl genpkey -algorithm ed25519 -out signer.key 2>/dev/null
openssl genpkey -algorithm ed25519 -out other-signer.key 2>/dev/null
rm -f server.csr server.ext ca.srl
