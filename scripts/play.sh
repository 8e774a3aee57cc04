#!/usr/bin/env bash
# Installs what is missing, builds only what playing needs (the player, the packer and the
# showcase demo) and plays the showcase. Extra arguments go to the player (for example
# --headless --frames 100, or --windowed); relative paths in them count from the folder this
# script was run in. TAVIK_BUILD_DIR picks the build folder (default build/ in the source
# tree); TAVIK_SKIP_DEPS=1 skips the package check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVIK_BUILD_DIR:-$root/build}"
if [ -z "${TAVIK_SKIP_DEPS:-}" ]; then
  bash "$root/scripts/install-deps.sh"
fi
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavik tavik-pack example_showcase
exec "$build/tavik" "$@" "$build/examples/showcase.dat"
