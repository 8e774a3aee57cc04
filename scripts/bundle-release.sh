#!/bin/sh
# Makes a folder to hand out a demo with (zip it and upload it):
#   tavik-release DEMO_FOLDER OUT [NAME]
# DEMO_FOLDER holds the demo's loose files (main.demo, splash.jpg, ...). OUT/ gets NAME (the
# demo folder's name unless given): a launcher that plays OUT/demo.dat, packed from the folder,
# with the player and its libraries in OUT/tavik/; full screen at the desktop's resolution
# when the setup window cannot be shown, Escape quits.
set -eu
TAVIK_HOME=$(dirname "$(readlink -f "$0")")
die() {
    echo "tavik-release: $*" >&2
    exit 2
}
[ $# -ge 2 ] && [ $# -le 3 ] || die "usage: tavik-release DEMO_FOLDER OUT [NAME]"
src=$1 out=$2
[ -f "$src/main.demo" ] || die "$src has no main.demo"
name=${3:-$(basename "$(cd "$src" && pwd)")}
case $name in
    "" | */* | .* | *[!A-Za-z0-9._+-]*) die "the name \"$name\" must be letters, digits, . _ + or -" ;;
esac
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
    die "$out exists and is not empty"
fi
mkdir -p "$out/tavik"
"$TAVIK_HOME/tavik-pack" "$src" "$out/demo.dat" >/dev/null
cp -R "$TAVIK_HOME/bin" "$TAVIK_HOME/lib" "$TAVIK_HOME/share" "$TAVIK_HOME/README.txt" "$out/tavik/"
cat >"$out/$name" <<'LAUNCHER'
#!/bin/sh
# Plays demo.dat beside this file with the player in tavik/: full screen at the desktop's
# resolution unless the setup window is shown; Escape quits. Options are passed on to the
# player (tavik/README.txt), e.g. --windowed.
here=$(dirname "$(readlink -f "$0")")
TAVIK_HOME="$here/tavik"
. "$TAVIK_HOME/lib/launch"
tavik_launch tavik --mode desktop "$@" "$here/demo.dat"
LAUNCHER
chmod 0755 "$out/$name"
cat >"$out/README.txt" <<README
$name: start ./$name (Escape quits).

Needs Linux on x86_64 with an OpenGL 4.5 driver (Mesa 20.3 or newer, or a vendor driver),
X11 or Wayland, and PulseAudio, PipeWire or ALSA for sound. Everything else is in tavik/.
Options go to the player, e.g. ./$name --windowed --mode 1280x720; ./$name --help lists them.
README
echo "$out/$name"
