#!/usr/bin/env bash
# Installs every Debian package Tavik needs to build, test and play. Idempotent: only
# packages that are missing are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang clang-format libclang-rt-14-dev
  zlib1g-dev liblzma-dev libstb-dev libpng-dev
  libsdl2-dev libegl-dev libgl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libglu1-mesa-dev
  libepoxy-dev
  libgtk-3-dev
  angelscript-dev
  libopenmpt-dev libsndfile1-dev libkissfft-dev
  libbullet-dev libembree-dev libeigen3-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  glslang-dev glslang-tools libspirv-cross-c-shared-dev spirv-cross
  libgtest-dev libgmock-dev libbenchmark-dev
  libassimp-dev
  ffmpeg
  dpkg-dev lintian desktop-file-utils shared-mime-info libglib2.0-bin
  mmdebstrap patchelf python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
