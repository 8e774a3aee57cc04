#!/bin/sh
# Plays a small hostile demo headless and checks how the run ended:
#   play_hostile.sh PLAYER ART_TOOL DEMO EXIT_CODE [CHECK ...] [-- PLAYER_OPTION ...]
# DEMO is a folder of loose files (the start-up pictures are drawn into a copy) or an archive.
# A CHECK is "log|TEXT|N" or "err|TEXT|N": TEXT occurs exactly N times in the script log or
# on stderr; "kb|FOLDER|N": FOLDER (in the scratch folder, where XDG_CACHE_HOME points) holds at
# most N KiB. Any sanitizer report on stderr fails the test whatever the exit code.
set -u
player=$1 art=$2 demo=$3 want=$4
shift 4
checks=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    checks="$checks$1
"
    shift
done
[ $# -gt 0 ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $demo in
*.dat) target=$demo ;;
*)
    target=main.demo
    cp -R "$demo"/. "$work"/
    mkdir -p "$work/tex"
    "$art" "$work" >/dev/null || exit 1
    ;;
esac
cd "$work" || exit 1
# The player's caches go to the scratch folder, never the user's.
export XDG_CACHE_HOME="$work/cache"
"$player" --headless --mode 64x64 --log log.txt "$@" "$target" >out.txt 2>err.txt
got=$?
touch log.txt
fail=0
if [ "$got" != "$want" ]; then
    echo "exit code $got, expected $want"
    fail=1
fi
if grep -q -e "ERROR: AddressSanitizer" -e "ERROR: LeakSanitizer" -e "runtime error:" err.txt; then
    echo "sanitizer report:"
    fail=1
fi
printf '%s' "$checks" | while IFS='|' read -r where text count; do
    [ -n "$where" ] || continue
    if [ "$where" = kb ]; then
        n=$(du -sk --apparent-size "$text" 2>/dev/null | cut -f1)
        if [ "${n:-0}" -gt "$count" ]; then
            echo "$text: ${n} KiB, expected at most $count"
            echo fail >"$work/failed"
        fi
        continue
    fi
    file=log.txt
    [ "$where" = err ] && file=err.txt
    n=$(grep -o -F -e "$text" "$file" | wc -l)
    if [ "$n" -ne "$count" ]; then
        echo "$where: \"$text\" $n times, expected $count"
        echo fail >"$work/failed"
    fi
done
[ -e "$work/failed" ] && fail=1
if [ "$fail" -ne 0 ]; then
    echo "--- stderr"
    head -c 6000 err.txt
    echo "--- log"
    head -c 2000 log.txt
fi
exit $fail
