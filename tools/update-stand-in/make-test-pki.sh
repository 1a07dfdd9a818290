#!/usr/bin/env bash
# Creates, in the given folder, throw-away test keys: a CA with a server
# certificate for the stand-in's loopback names, a second CA nobody trusts with
# one for the same names, Ed25519 signing keys for Linux programs and
# Authenticode signing certificates for Windows programs (two signers each).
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
subjectAltName=DNS:storage.localhost,DNS:updates.localhost,DNS:files.localhost,DNS:localhost
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 2 -extfile server.ext 2>/dev/null

# The same names from an authority that no test trusts.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout untrusted-ca.key -out untrusted-ca.pem -days 2 -subj "/CN=Untrusted test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout untrusted-server.key -out server.csr -subj "/CN=updates.localhost" 2>/dev/null
openssl x509 -req -in server.csr -CA untrusted-ca.pem -CAkey untrusted-ca.key -CAcreateserial \
  -out untrusted-server.pem -days 2 -extfile server.ext 2>/dev/null

openssl genpkey -algorithm ed25519 -out signer.key 2>/dev/null
openssl genpkey -algorithm ed25519 -out other-signer.key 2>/dev/null

# Authenticode: <name>.cert.pem (the signer's certificate, then its CA's) and <name>.cert.key.
openssl req -x509 -newkey rsa:2048 -nodes -keyout code-ca.key -out code-ca.pem -days 2 \
  -subj "/CN=Code signing test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
cat > code.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
EXT
for name in signer other-signer; do
  openssl req -newkey rsa:2048 -nodes -keyout "$name.cert.key" -out code.csr \
    -subj "/CN=Mirvak test $name" 2>/dev/null
  openssl x509 -req -in code.csr -CA code-ca.pem -CAkey code-ca.key -CAcreateserial \
    -out "$name.cert.pem" -days 2 -extfile code.ext 2>/dev/null
  cat code-ca.pem >> "$name.cert.pem"
done
rm -f server.csr server.ext ca.srl untrusted-ca.srl code.csr code.ext code-ca.srl
