#!/usr/bin/env bash
# Plays the feature-test example headless at real speed for MINUTES and samples the player's
# resident memory every 30 s; fails when a sample after the first minute is more than 5 % above
# the one taken at the first minute, or when the player stops early. Builds the player and the
# example first. TAVIK_BUILD_DIR picks the build folder (default build/), TAVIK_SOAK_INTERVAL
# the seconds between samples (default 30); extra arguments go to the player. Not run in CI.
set -euo pipefail
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 2 ]; then
  echo "usage: scripts/soak.sh MINUTES [player options...]   (MINUTES at least 2)" >&2
  exit 2
fi
minutes=$1
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVIK_BUILD_DIR:-$root/build}"
interval=${TAVIK_SOAK_INTERVAL:-30}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavik example_feature_test

work="$(mktemp -d /tmp/tavik-soak-XXXXXX)"
log="$work/player.log"
"$build/tavik" --headless --log "$log" "$@" "$build/examples/feature-test.dat" \
  >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
stop() {
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}
trap stop EXIT

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null; }

total=$((minutes * 60))
baseline=""
peak=0
status=0
echo "soak: pid $pid, $minutes min, a sample every ${interval} s (VmRSS in KiB)"
for ((elapsed = interval; elapsed <= total; elapsed += interval)); do
  sleep "$interval"
  kb="$(rss || true)"
  if [ -z "$kb" ]; then
    echo "soak: the player stopped after about ${elapsed} s; see $work" >&2
    exit 1
  fi
  note=""
  if [ "$elapsed" -ge 60 ] && [ -z "$baseline" ]; then
    baseline=$kb
    note=" (baseline)"
  elif [ -n "$baseline" ]; then
    growth=$(awk -v a="$kb" -v b="$baseline" 'BEGIN { printf "%+.2f", (a - b) * 100 / b }')
    note=" ($growth % against the baseline)"
    if awk -v a="$kb" -v b="$baseline" 'BEGIN { exit !(a > b * 1.05) }'; then
      note="$note: more than 5 %"
      status=1
    fi
  fi
  if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  printf 'soak: %4d s  %8d KiB%s\n' "$elapsed" "$kb" "$note"
done
echo "soak: baseline $baseline KiB, peak $peak KiB"
if [ "$status" -ne 0 ]; then
  echo "soak: resident memory grew by more than 5 % after the first minute" >&2
  exit 1
fi
echo "soak: passed"
rm -rf "$work"
