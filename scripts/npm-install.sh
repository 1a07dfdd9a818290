#!/usr/bin/env bash
# Installs the npm packages of a folder exactly as its lock file pins them (npm ci),
# unless they were installed from this same lock file and Node.js already.
#   scripts/npm-install.sh <folder>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/stamp.sh"
cd "$1"

# Inside node_modules, so that removing the packages removes the stamp with them.
stamp=node_modules/.mirvak-install-stamp
inputs="$(stamp_of package.json package-lock.json) node $(node --version)"
if [ -d node_modules ] && stamp_current "$stamp" "$inputs"; then
  echo "npm packages in $1: current, not installed again"
  exit 0
fi
npm ci --no-audit --no-fund
printf '%s\n' "$inputs" > "$stamp"
