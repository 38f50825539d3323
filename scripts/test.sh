#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test; the unit tests
# run once more under AddressSanitizer and UBSan first. The full run goes
# through an X server of its own (Xvfb), so window tests that need a real one
# work without a display and never open windows on yours.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh ci

cmake --preset asan >/dev/null
cmake --build --preset asan --target foundation_tests http_tests checkin_tests notify_tests cli_tests
ctest --preset asan --label-regex unit

xvfb-run -a -s '-screen 0 1280x800x24' ctest --preset ci
