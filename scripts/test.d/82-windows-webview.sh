#!/usr/bin/env bash
# The Windows web view's bridge: its script checked in Node (the stand-in runtime
# runs no JavaScript).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

node --test --test-concurrency=1 tests/e2e-windows/transport.test.mjs
