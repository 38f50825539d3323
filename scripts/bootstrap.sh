#!/usr/bin/env bash
# Installs what the build needs (Debian 12 packages) and builds with the given
# CMake preset (default: "default"). Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
shift $(($# > 0 ? 1 : 0))  # further arguments go to the configure step

packages=(
  g++ cmake ninja-build pkg-config ca-certificates
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev libre2-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libasound2-dev
  qt6-webengine-dev libsqlite3-dev zlib1g-dev libqscintilla2-qt6-dev fonts-noto-cjk xvfb xauth xdotool xcompmgr
  unicode-data bzip2
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  sudo=()
  if ((EUID != 0)); then sudo=(sudo); fi
  echo "bootstrap: installing ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset"
