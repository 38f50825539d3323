#!/usr/bin/env bash
# Sets up, builds with warnings as errors and runs every test; the unit tests
# run once more under AddressSanitizer and UBSan first.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh ci

cmake --preset asan >/dev/null
cmake --build --preset asan --target foundation_tests http_tests checkin_tests notify_tests cli_tests
ctest --preset asan --label-regex unit

ctest --preset ci
