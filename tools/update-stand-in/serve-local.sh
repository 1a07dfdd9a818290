#!/usr/bin/env bash
# Starts the update stand-in for a local run and prints the settings to export.
# Usage: serve-local.sh STATE_DIR [PORT]   (Ctrl-C stops it)
# The default port 8788 is where debug builds look for conf.json, so that a
# debug build finds the stand-in once the printed key is exported.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
state="${1:?usage: serve-local.sh STATE_DIR [PORT]}"
port="${2:-8788}"
mkdir -p "$state"
[ -f "$state/ca.pem" ] || "$here/make-test-pki.sh" "$state"
[ -f "$state/key.hex" ] || openssl rand -hex 32 > "$state/key.hex"
[ -f "$state/behaviour.json" ] || echo '{}' > "$state/behaviour.json"
key="$(cat "$state/key.hex")"

coproc server {
  exec python3 "$here/update_stand_in.py" --cert "$state/server.pem" --cert-key "$state/server.key" \
    --key-hex "$key" --behaviour "$state/behaviour.json" --log "$state/requests.jsonl" \
    --port "$port"
}
read -r port _pid <&"${server[0]}"
cat <<EOT
export MIRVAK_UPDATE_KEY=$key
export MIRVAK_UPDATE_CONF_HOST=storage.localhost:$port
export MIRVAK_UPDATE_SERVICE_LABEL=updates
export MIRVAK_UPDATE_EXTRA_CA=$state/ca.pem
# behaviour: $state/behaviour.json   requests: $state/requests.jsonl
EOT
wait "$server_PID"
