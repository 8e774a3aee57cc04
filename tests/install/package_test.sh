#!/usr/bin/env bash
# Builds the Debian package from the finished build and checks what apt and dpkg will see:
# the file name, the control fields, Depends covering every library the programs link (as
# dpkg-shlibdeps finds them, not a hand list), the file list, and lintian's verdict.
# usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
arch=$(dpkg --print-architecture)

before=$(stat -c %Y "$build/tavik")
deb=$(TAVIK_SKIP_DEPS=1 TAVIK_BUILD_DIR=$build bash "$src/scripts/package.sh" "$work/out")
[ "$deb" = "$work/out/tavik_${version}_${arch}.deb" ] || fail "package.sh made $deb"
[ "$(stat -c %Y "$build/tavik")" = "$before" ] || fail "packaging rebuilt the player (was the build up to date?)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tavik ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = video ] && [ "$(field Priority)" = optional ] || fail "Section or Priority"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Installed-Size)" =~ ^[0-9]+$ ]] || fail "Installed-Size: $(field Installed-Size)"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -ge 5 ] || fail "the description has no long part"

# Every library a program links itself must come with the package that holds it.
depends=$(field Depends)
recommends=$(field Recommends)
for program in tavik tavik-pack tavik-font; do
    ldd "$build/$program" >"$work/ldd"
    for soname in $(readelf -d "$build/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(awk -v n="$soname" '$1 == n && $3 ~ /^\// { print $3 }' "$work/ldd")
        [ -n "$path" ] || fail "$program: $soname is not found"
        owner=$(dpkg -S "$(realpath "$path")" 2>/dev/null || dpkg -S "$path") ||
            fail "no package holds $path"
        owner=${owner%%:*}
        [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ||
           "$depends" == *"| $owner"* ]] || fail "$program links $path of $owner, not in Depends: $depends"
    done
done
# The setup window's toolkit is only recommended: the player runs without it.
[[ "$recommends" == *libgtk-3-0* ]] || fail "Recommends lacks the toolkit: $recommends"
[[ "$depends" != *libgtk-3-0* ]] || fail "the toolkit is a hard dependency"

dpkg-deb -c "$deb" >"$work/list"
for f in ./usr/bin/tavik ./usr/bin/tavik-pack ./usr/bin/tavik-font \
    ./usr/lib/tavik/libtavik_setup_window.so ./usr/share/man/man1/tavik.1.gz \
    ./usr/share/man/man1/tavik-pack.1.gz ./usr/share/man/man1/tavik-font.1.gz \
    ./usr/share/applications/tavik.desktop ./usr/share/icons/hicolor/scalable/apps/tavik.svg \
    ./usr/share/mime/packages/tavik.xml ./usr/share/doc/tavik/copyright \
    ./usr/share/doc/tavik/changelog.gz ./usr/share/doc/tavik/player.md \
    ./usr/share/doc/tavik/examples/showcase.dat; do
    grep -q " $f\$" "$work/list" || fail "$f is not in the package"
done
! awk '{ print $2 }' "$work/list" | grep -vqx root/root || fail "a file is not owned by root"

dpkg-deb -x "$deb" "$work/root"
for f in "$work"/root/usr/bin/* "$work"/root/usr/lib/tavik/*; do
    ! readelf -S "$f" | grep -q '\.debug_info' || fail "$f is not stripped"
done
[ "$("$work/root/usr/bin/tavik" --version)" = "tavik $version" ] || fail "the packaged player"

if command -v lintian >/dev/null; then
    # lintian says it prefers not to run as root; that line is not about the package.
    lintian --tag-display-limit 0 -I -E --pedantic "$deb" 2>&1 | grep -v "root privileges" |
        tee "$work/lintian" || true
    ! grep -q '^E:' "$work/lintian" || fail "lintian reports errors"
else
    echo "package_test: lintian is not installed, not run"
fi
echo "package_test: ok, $(stat -c %s "$deb") bytes"
