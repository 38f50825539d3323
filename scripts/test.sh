#!/usr/bin/env bash
# Sets up, builds with warnings as errors, checks the Debian package of that
# build and runs every test; the core's unit, end-to-end and support tests run
# once more under AddressSanitizer and UBSan first, the end-to-end ones
# against the sanitized tavirel-cli (the window tests run in the ci build only,
# which keeps the run's time sane).
# The full run goes through an X server of its own (Xvfb), so window tests
# that need a real one work without a display and never open windows on yours.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh ci
# The Debian package of that build, checked as Debian's tools check one.
./scripts/package-check.sh build-ci

cmake --preset asan >/dev/null
cmake --build --preset asan --target foundation_tests http_tests checkin_tests notify_tests cli_tests \
  e2e_tests support_tests
ctest --preset asan --label-regex '^(unit|e2e|support)$'

xvfb-run -a -s '-screen 0 1280x800x24' ctest --preset ci
