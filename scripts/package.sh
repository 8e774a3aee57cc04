#!/usr/bin/env bash
# Makes the Debian package OUTDIR/tavik_VERSION_ARCH.deb from the build (configured and built
# first when it is not, otherwise only what the package holds is brought up to date) and prints
# its path. Depends and Recommends come from dpkg-shlibdeps on the installed programs and module.
# TAVIK_BUILD_DIR picks the build folder (default build/ in the source tree), TAVIK_MAINTAINER
# the Maintainer field; TAVIK_SKIP_DEPS=1 skips the check for missing Debian packages.
# usage: scripts/package.sh [OUTDIR]   (default: the build folder)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${TAVIK_BUILD_DIR:-$root/build}")"
out="$(realpath -m "${1:-$build}")"
maintainer="${TAVIK_MAINTAINER:-Tavik maintainers <maintainers@users.noreply.c-seed-7859fe71.example>}"
if [ -z "${TAVIK_SKIP_DEPS:-}" ]; then
  bash "$root/scripts/install-deps.sh"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja >&2
fi
# Stdout is only the package's path, for the scripts that call this one.
cmake --build "$build" -j "$(nproc)" --target tavik tavik-pack tavik-font tavik_setup_window \
  man_pages example_showcase >&2

version="$("$build/tavik" --version | awk '{print $2}')"
arch="$(dpkg --print-architecture)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pkg="$work/pkg"
umask 022
cmake --install "$build" --prefix "$pkg/usr" >/dev/null
# As Debian's own packages are stripped: no debugging information, no compiler notes.
strip --remove-section=.comment --remove-section=.note "$pkg"/usr/bin/*
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$pkg"/usr/lib/tavik/*.so

doc="$pkg/usr/share/doc/tavik"
gzip -9n "$pkg"/usr/share/man/man1/*.1
cp "$root/packaging/copyright" "$doc/copyright"
# A native package: one changelog entry for this version, dated by the last commit, as are the
# archive's members.
when="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}"
export SOURCE_DATE_EPOCH="$when"
cat >"$work/changelog" <<CHANGES
tavik ($version) unstable; urgency=medium

  * Tavik $version.

 -- $maintainer  $(date -u -R -d "@$when")
CHANGES
gzip -9nc "$work/changelog" >"$doc/changelog.gz"
# A loadable module, not a program.
chmod 0644 "$pkg"/usr/lib/tavik/*.so

# dpkg-shlibdeps reads the package names from a debian/control of the folder it runs in.
mkdir -p "$work/src/debian"
printf 'Source: tavik\nMaintainer: %s\n\nPackage: tavik\nArchitecture: any\n' "$maintainer" \
  >"$work/src/debian/control"
# The setup window's toolkit only recommended: without it the player takes the window's
# defaults and says so.
substvars="$(cd "$work/src" && dpkg-shlibdeps -O -e"$pkg/usr/bin/tavik" -e"$pkg/usr/bin/tavik-pack" \
  -e"$pkg/usr/bin/tavik-font" -dRecommends -e"$pkg"/usr/lib/tavik/libtavik_setup_window.so \
  2>"$work/shlibdeps.log")" || { cat "$work/shlibdeps.log" >&2; exit 1; }
depends="$(printf '%s\n' "$substvars" | sed -n 's/^shlibs:Depends=//p')"
recommends="$(printf '%s\n' "$substvars" | sed -n 's/^shlibs:Recommends=//p')"
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# The showcase's title names DejaVu Sans; --video runs ffmpeg.
recommends="${recommends:+$recommends, }fonts-dejavu-core"

mkdir -p "$pkg/DEBIAN"
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: tavik
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --apparent-size "$pkg/usr" | cut -f1)
Depends: $depends
Recommends: $recommends
Suggests: ffmpeg
Section: video
Priority: optional
Description: real-time demo player
 Tavik plays demos: real-time audiovisual productions made of a timeline,
 scriplets in AngelScript that draw each scene every frame, meshes,
 textures, effects, fonts, music and recorded physics, packed in one
 archive (demo.dat) or kept as a folder of loose files. It plays them full
 screen, in a window or without a display through OpenGL 4, in sync with
 the music, and can write every frame and the sound for a video.
 .
 This package holds the player, tavik-pack (makes, lists and unpacks demo
 archives), tavik-font (makes bitmap fonts from TrueType fonts), their
 manual, and a showcase demo in /usr/share/doc/tavik/examples.
CONTROL

mkdir -p "$out"
deb="$out/tavik_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "$deb"
