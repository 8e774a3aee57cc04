#!/usr/bin/env bash
# Configures and builds Tavik into build/ (or the directory given as $1, with extra CMake
# arguments after it).
set -euo pipefail
cd "$(dirname "$0")/.."
# The compiler cache (when installed) keys on paths relative to the source tree, so every clone
# of the project on this machine shares it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
dir="${1:-build}"
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
