#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the tree elsewhere (an install must not
# depend on where it was made), and checks the layout, that the installed player finds its
# setup-window module and plays the installed example headless, and that the demo file type
# recognises an archive by its first bytes.
# usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

for f in bin/tavik bin/tavik-pack bin/tavik-font lib/tavik/libtavik_setup_window.so \
    share/man/man1/tavik.1 share/man/man1/tavik-pack.1 share/man/man1/tavik-font.1 \
    share/applications/tavik.desktop share/icons/hicolor/scalable/apps/tavik.svg \
    share/mime/packages/tavik.xml share/doc/tavik/README.md share/doc/tavik/player.md \
    share/doc/tavik/archive-format.md share/doc/tavik/examples/showcase.dat; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for p in tavik tavik-pack tavik-font; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not executable"
    [ "$("$prefix/bin/$p" --version)" = "$p $version" ] || fail "$p --version does not say $version"
done

# Nothing the installed programs load may come from the build tree (the debugging information
# names it, rightly).
for f in "$prefix"/bin/* "$prefix"/lib/tavik/*; do
    strip --strip-debug -o "$work/stripped" "$f"
    ! grep -qF "$(cd "$build" && pwd)" "$work/stripped" || fail "$f names the build tree"
done

cd "$work"
export XDG_CACHE_HOME=$work/cache
# Without a display the setup window is still loaded to ask; the loader's trace shows from where.
env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files "$prefix/bin/tavik" --audio none --frames 1 \
    "$prefix/share/doc/tavik/examples/showcase.dat" >out.txt 2>err.txt || true
grep -q "file=$prefix/bin/../lib/tavik/libtavik_setup_window.so .*dynamically loaded" err.txt ||
    fail "the installed player did not load lib/tavik/libtavik_setup_window.so: $(grep -v '^ *[0-9]*:' err.txt)"
! grep -q "setup window cannot be loaded" err.txt || fail "$(grep 'setup window' err.txt)"

status=0
"$prefix/bin/tavik" --headless --fps 30 --start 27 --frames 3 --capture shots \
    "$prefix/share/doc/tavik/examples/showcase.dat" >out.txt 2>err.txt || status=$?
[ "$status" -eq 0 ] || fail "the installed player's headless run ended with $status: $(cat err.txt)"
frames=$(ls shots | tr '\n' ' ')
[ "$frames" = "frame_00810.png frame_00811.png frame_00812.png " ] ||
    fail "the installed player wrote: $frames"

# Without its module the player says where it looked, and still plays.
rm "$prefix/lib/tavik/libtavik_setup_window.so"
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/tavik" --audio none --frames 1 \
    "$prefix/share/doc/tavik/examples/showcase.dat" >out.txt 2>err.txt || true
grep -qF "the setup window cannot be loaded: libtavik_setup_window.so is neither in $prefix/bin nor in $prefix/lib/tavik" err.txt ||
    fail "a missing module is not reported: $(cat err.txt)"

# The demo file type: by the first bytes, whatever the name; not by the name alone.
mkdir -p mime/mime/packages
cp "$prefix/share/mime/packages/tavik.xml" mime/mime/packages/
update-mime-database mime/mime 2>/dev/null
cp "$prefix/share/doc/tavik/examples/showcase.dat" demo.dat
cp demo.dat no-extension
printf 'not a demo\n' >other.dat
printf '\xcc\xbd\x88' >short.dat
for f in demo.dat:application/x-tavik-demo no-extension:application/x-tavik-demo \
    other.dat:text/plain; do
    type=$(XDG_DATA_DIRS=$work/mime:/usr/share gio info -a standard::content-type "${f%%:*}" |
        sed -n 's/.*content-type: //p')
    [ "$type" = "${f#*:}" ] || fail "${f%%:*} is $type, expected ${f#*:}"
done
type=$(XDG_DATA_DIRS=$work/mime:/usr/share gio info -a standard::content-type short.dat |
    sed -n 's/.*content-type: //p')
[ "$type" != application/x-tavik-demo ] || fail "three bytes of the magic make a demo"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/tavik.desktop"
fi
grep -qx "MimeType=application/x-tavik-demo;" "$prefix/share/applications/tavik.desktop" ||
    fail "the desktop entry does not offer the player for demos"
echo "install_test: ok"
