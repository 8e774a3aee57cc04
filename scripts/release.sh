#!/usr/bin/env bash
# Makes the folder to hand out a demo with, from the source tree:
#   scripts/release.sh DEMO_FOLDER OUT [NAME]
# Makes the bundle (scripts/bundle.sh, into dist/) and runs its tavik-release, which does the
# same from an unpacked bundle without the source tree.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 2 ] || { echo "usage: scripts/release.sh DEMO_FOLDER OUT [NAME]" >&2; exit 2; }
archive="$(bash "$root/scripts/bundle.sh" "${TAVIK_DIST_DIR:-$root/dist}")"
exec "${archive%.tar.gz}/tavik-release" "$@"
