#!/usr/bin/env bash
# Saves a PNG of every window the desktop program shows by itself into DIR
# (default ./screenshots), one subdirectory per start:
#   first-start  no config.ini yet: the start-up window with its check
#   autostart    自启自签 = 真: start-up and main window, the check-in run and
#                the appreciation window after it
# The program runs under Xvfb with throw-away data directories whose endpoints
# all point at a closed loopback port, and saves each window itself the first
# time it is painted (TAVIREL_SCREENSHOT_DIR).
#
#   ./scripts/screenshots.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-screenshots}"
./scripts/bootstrap.sh default -DTAVIREL_BUILD_TESTS=OFF -DTAVIREL_BUILD_BENCH=ON
mkdir -p "$out"
out="$(cd "$out" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# shot NAME MODE SECONDS LAST_WINDOW: one start, ended once LAST_WINDOW (a
# window name, "*" for the first) has painted, or after SECONDS.
shot() {
  local name="$1" mode="$2" seconds="$3" last="$4"
  local dir="$scratch/$name"
  mkdir -p "$dir/runtime" "$out/$name"
  chmod 700 "$dir/runtime"  # its own runtime directory: a running copy is not "the" instance
  ./build/bin/gui_bench --prepare "$dir/data" "$mode"
  local status=0
  XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=xcb TAVIREL_SCREENSHOT_DIR="$out/$name" \
    TAVIREL_EXIT_AFTER_PAINT="$last" \
    xvfb-run -a -s '-screen 0 1280x800x24' \
    timeout "$seconds" ./build/bin/tavirel --data-dir "$dir/data" || status=$?
  if ((status == 124)); then
    echo "screenshots: $name: '$last' did not show within $seconds s" >&2
  elif ((status != 0)); then
    echo "screenshots: $name: tavirel ended with status $status" >&2
  fi
}

shot first-start first 20 '*'
shot autostart autostart 60 '赞赏与支持'
find "$out" -name '*.png' | sort
