#!/bin/sh
# Starts the player headless on a demo of loose files, sends SIGNAL once the script log shows
# MARK (the demo is then busy where the test wants it), and checks that the player ends within
# a few seconds with EXIT_CODE:
#   stop_during.sh PLAYER ART_TOOL DEMO MARK SIGNAL EXIT_CODE [PLAYER_OPTION ...]
set -u
player=$1 art=$2 demo=$3 mark=$4 signal=$5 want=$6
shift 6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$demo"/. "$work"/
mkdir -p "$work/tex"
"$art" "$work" >/dev/null || exit 1
cd "$work" || exit 1
"$player" --headless --mode 64x64 --log log.txt "$@" main.demo >out.txt 2>err.txt &
pid=$!
# The mark may take long under the sanitizers: wait up to 120 s for it.
i=0
until grep -q -F -e "$mark" log.txt 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 1200 ] || ! kill -0 $pid 2>/dev/null; then
        echo "the mark \"$mark\" never came"
        kill -9 $pid 2>/dev/null
        cat err.txt
        exit 1
    fi
    sleep 0.1
done
kill -s "$signal" $pid
# Answered within a second, plus the run's orderly end (slower under the sanitizers).
i=0
while kill -0 $pid 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then
        echo "still running 10 s after SIG$signal"
        kill -9 $pid
        exit 1
    fi
    sleep 0.1
done
wait $pid
got=$?
problems=""
[ "$got" = "$want" ] || problems="exit code $got, expected $want. "
grep -q -e "ERROR: AddressSanitizer" -e "ERROR: LeakSanitizer" -e "runtime error:" err.txt &&
    problems="${problems}A sanitizer reported."
[ -z "$problems" ] && exit 0
echo "$problems"
head -c 4000 err.txt
head -c 2000 log.txt
exit 1
