#!/usr/bin/env bash
# Sets up, builds and runs one check-in with the files in ./data (created on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
mkdir -p data
exec ./build/bin/tavirel-cli --data-dir data run
