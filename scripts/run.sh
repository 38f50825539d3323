#!/usr/bin/env bash
# Sets up and builds the two programs (no tests, no benchmarks), then starts the
# desktop program when there is a display, else runs one check-in with the
# command-line program. The files live in ./data (created on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh default -DTAVIREL_BUILD_TESTS=OFF -DTAVIREL_BUILD_BENCH=OFF
mkdir -p data
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/bin/tavirel ]]; then
  exec ./build/bin/tavirel --data-dir data
fi
exec ./build/bin/tavirel-cli --data-dir data run
