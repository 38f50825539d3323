#!/usr/bin/env bash
# Saves a PNG of every window of the desktop program, as Xvfb shows it, into
# DIR (default ./screenshots):
#   DIR/NN-*.png  every window in the states a user meets it, made by the
#                 window gallery (tests/shell/window_gallery.cpp): the start-up
#                 window's three outcomes, the terms, the main window after a
#                 check-in run against the service simulator and with other log
#                 colours, 高级 (armed and not), the update message, 账号登录,
#                 Cookies登录聚合 (and a box over it), 提醒推送 (empty and with
#                 a key), 推送渠道 and its editor (Telegram, mail), 疑难杂症 (and the address box shown when no browser
#                 opens), 赞赏与支持 and the prompt box in both looks. With xcompmgr
#                 installed the boxes are shot with their drop shadow (X draws
#                 it only under a compositing manager), else without.
#   DIR/first-start, DIR/autostart
#                 the real program started with throw-away data directories
#                 whose endpoints all point at a closed loopback port; it saves
#                 each window itself the first time it is painted
#                 (TAVIREL_SCREENSHOT_DIR): no config.ini yet, and 自启自签 = 真.
# docs/main-window.png is DIR/07-main-window-after-run.png, made smaller with
# `convert -strip`.
#
#   ./scripts/screenshots.sh [DIR]
#
# By default it sets up and builds ./build with scripts/bootstrap.sh. With
# BUILD_DIR=DIR (relative to the repository) it uses that build directory as
# it is configured (tests on) and builds only the programs it needs there;
# without gui_bench in it the real program's starts are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-screenshots}"
if [[ -n "${BUILD_DIR:-}" ]]; then
  build="$BUILD_DIR"
  targets=(tavirel window_gallery)
  if cmake --build "$build" --target help | grep -q '^gui_bench:'; then targets+=(gui_bench); fi
  cmake --build "$build" --target "${targets[@]}"
else
  ./scripts/bootstrap.sh default -DTAVIREL_BUILD_TESTS=ON -DTAVIREL_BUILD_BENCH=ON
  build=build
fi
bin="$build/bin"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0

# The gallery, with a compositing manager when there is one.
mkdir -p "$scratch/gallery-runtime"
chmod 700 "$scratch/gallery-runtime"
if ! command -v xcompmgr >/dev/null; then
  echo "screenshots: xcompmgr is not installed: the prompt boxes are shot without their shadow" >&2
fi
# shellcheck disable=SC2016  # the inner script expands its own variables
XDG_RUNTIME_DIR="$scratch/gallery-runtime" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
    compositor=
    if command -v xcompmgr >/dev/null; then
      xcompmgr & compositor=$!
      sleep 1  # until it has taken over the screen
    fi
    code=0
    timeout 300 "$0" "$1" >/dev/null || code=$?
    if [[ -n $compositor ]]; then kill "$compositor"; fi
    exit "$code"' "$bin/window_gallery" "$out" || status=$?
if ((status != 0)); then
  echo "screenshots: the window gallery ended with status $status" >&2
fi

# shot NAME MODE SECONDS LAST_WINDOW: one start, ended once LAST_WINDOW (a
# window name, "*" for the first) has painted, or after SECONDS.
shot() {
  local name="$1" mode="$2" seconds="$3" last="$4"
  local dir="$scratch/$name"
  mkdir -p "$dir/runtime" "$out/$name"
  chmod 700 "$dir/runtime"  # its own runtime directory: a running copy is not "the" instance
  "$bin/gui_bench" --prepare "$dir/data" "$mode"
  local code=0
  XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=xcb TAVIREL_SCREENSHOT_DIR="$out/$name" \
    TAVIREL_EXIT_AFTER_PAINT="$last" \
    xvfb-run -a -s '-screen 0 1280x800x24' \
    timeout "$seconds" "$bin/tavirel" --data-dir "$dir/data" || code=$?
  if ((code == 124)); then
    echo "screenshots: $name: '$last' did not show within $seconds s" >&2
  elif ((code != 0)); then
    echo "screenshots: $name: tavirel ended with status $code" >&2
  fi
}

if [[ -x "$bin/gui_bench" ]]; then
  shot first-start first 20 '*'
  shot autostart autostart 60 '赞赏与支持'
else
  echo "screenshots: no $bin/gui_bench (benchmarks off): the real program's starts are left out" >&2
fi
find "$out" -name '*.png' | sort
exit "$status"
