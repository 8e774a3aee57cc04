#!/usr/bin/env bash
# Installs what is missing, builds, and plays the default example demo. Extra arguments go to
# the player (for example --headless --frames 100, or --windowed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
exec build/tavik "$@" build/examples/default.dat
