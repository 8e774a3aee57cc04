#!/usr/bin/env bash
# Makes the self-contained release of the player: OUTDIR/tavik-VERSION-linux-x86_64.tar.gz
# (default OUTDIR: dist/), and the same folder unpacked beside it. It holds the three programs,
# the setup-window module, every shared library they need that a base system lacks (found
# through the run path $ORIGIN/../lib), the C library family whole, the fonts demos name, and
# launchers. docs/release.md says what stays the system's and why.
# TAVIK_BUILD_DIR picks the build folder (default build/); it is configured and built as needed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVIK_BUILD_DIR:-$root/build}"
out="$(mkdir -p "${1:-$root/dist}" && cd "${1:-$root/dist}" && pwd)"
for tool in patchelf ldd strip dpkg-query; do
  command -v "$tool" >/dev/null || { echo "bundle: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavik tavik-pack tavik-font tavik_setup_window >/dev/null

# The version CMake's project() declares.
version="$(sed -n 's/^[[:space:]]*project([[:space:]]*tavik[[:space:]][[:space:]]*VERSION[[:space:]][[:space:]]*\([0-9][0-9.]*\).*/\1/p' \
  "$root/CMakeLists.txt" | head -n 1)"
version="${version:-0.0.0}"
name="tavik-$version-linux-x86_64"
stage="$out/$name"
rm -rf "$stage" "$out/$name.tar.gz"
mkdir -p "$stage/bin" "$stage/lib/libc" "$stage/lib/fallback" "$stage/lib/compat" "$stage/share/fonts" \
  "$stage/share/fontconfig" "$stage/share/licenses"

programs=(tavik tavik-pack tavik-font)
module="$(find "$build" -maxdepth 3 -name libtavik_setup_window.so -type f | head -n 1)"
[ -n "$module" ] || { echo "bundle: no libtavik_setup_window.so in $build" >&2; exit 1; }

# Where each library goes, by its file name:
#   libc      the C library family, shipped whole and used only on an older system
#   system    GL dispatch and drivers, core X11/xcb, and what every Debian-like base system has
#   fallback  sound server clients: the system's where present, these otherwise
#   compat    libraries both the GL driver and the programs use: the newer of the system's
#             and these
#   lib       everything else
classify() {
  case "$1" in
    ld-linux-x86-64.so.*|libc.so.*|libm.so.*|libmvec.so.*|libpthread.so.*|libdl.so.*|librt.so.*|\
    libresolv.so.*|libutil.so.*|libanl.so.*|libnsl.so.*|libBrokenLocale.so.*|libnss_*|\
    libthread_db.so.*|libc_malloc_debug.so.*|libstdc++.so.*|libgcc_s.so.*) echo libc ;;
    libGL.so.*|libGLX.so.*|libGLX_*|libEGL.so.*|libEGL_*|libOpenGL.so.*|libGLdispatch.so.*|\
    libGLES*|libgbm.so.*|libdrm.so.*|libdrm_*|libglapi.so.*|libvulkan.so.*|libxshmfence.so.*|\
    libwayland-server.so.*) echo system ;;
    libwayland-client.so.*|libwayland-cursor.so.*|libwayland-egl.so.*) echo compat ;;
    libX11.so.*|libX11-xcb.so.*|libxcb*.so.*|libXau.so.*|libXdmcp.so.*|libXext.so.*|\
    libXxf86vm.so.*|libbsd.so.*|libmd.so.*) echo system ;;
    libz.so.*|liblzma.so.*|libzstd.so.*|liblz4.so.*|libexpat.so.*|libffi.so.*) echo compat ;;
    libsystemd.so.*|libcap.so.*|\
    libgcrypt.so.*|libgpg-error.so.*|libselinux.so.*|libpcre2-8.so.*|libmount.so.*|\
    libblkid.so.*|libudev.so.*) echo system ;;
    libpulse.so.*|libpulse-simple.so.*|libpulsecommon-*|libasound.so.*|libjack.so.*|\
    libpipewire-*|libsndio.so.*|libasyncns.so.*) echo fallback ;;
    linux-vdso.so.*) echo system ;;
    *) echo lib ;;
  esac
}


# The package a file came from (merged /usr or not).
owner() {
  local real
  real="$(readlink -f "$1")"
  for candidate in "$1" "$real" "${real#/usr}" "/usr${1#/usr}" "$(dirname "$1")/${real##*/}"; do
    dpkg-query -S "$candidate" 2>/dev/null | cut -d: -f1 | head -n 1 && return 0
  done
  return 1
}

# Every library the programs and the module load, as ldd resolves them on this machine.
if missing="$({ for f in "${programs[@]}"; do ldd "$build/$f"; done; ldd "$module"; } | grep 'not found')"; then
  echo "bundle: libraries missing on this machine:" >&2
  echo "$missing" >&2
  exit 1
fi
mapfile -t libraries < <({ for f in "${programs[@]}"; do ldd "$build/$f"; done; ldd "$module"; } |
  awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' | sort -u)
bundled=()
for entry in "${libraries[@]}"; do
  soname="${entry%% *}" path="${entry#* }"
  case "$(classify "$soname")" in
    lib) cp -L "$path" "$stage/lib/$soname"; bundled+=("$path") ;;
    fallback|compat)
      where="$(classify "$soname")"
      cp -L "$path" "$stage/lib/$where/$soname"
      real="$(readlink -f "$path")"
      case "$soname" in
        *.so.*) echo "$soname ${real##*.so.}" >> "$stage/lib/$where/versions" ;;
      esac
      bundled+=("$path") ;;
  esac
done

# The C library family whole: every shared object of the C library package and the C++
# runtime, whether or not the programs name it (the GL driver of an older system loads
# libraries the programs do not).
libc_path="$(ldd "$build/tavik" | awk '$1 == "libc.so.6" {print $3}')"
libc_package="$(owner "$libc_path")"
while read -r file; do
  case "$file" in
    */lib/x86_64-linux-gnu/*.so*|*/lib64/ld-linux-x86-64.so.2)
      if [ -f "$file" ] && [ "$(classify "${file##*/}")" = libc ]; then
        cp -L "$file" "$stage/lib/libc/${file##*/}"
      fi ;;
  esac
done < <(dpkg-query -L "$libc_package")
for soname in libstdc++.so.6 libgcc_s.so.1; do
  path="$(ldd "$build/tavik" | awk -v n="$soname" '$1 == n {print $3}')"
  cp -L "$path" "$stage/lib/libc/$soname"
  bundled+=("$path")
done
bundled+=("$libc_path")
getconf GNU_LIBC_VERSION | sed 's/^glibc //' > "$stage/lib/libc/GLIBC_VERSION"
grep -aoE 'GLIBCXX_[0-9]+\.[0-9]+\.[0-9]+' "$stage/lib/libc/libstdc++.so.6" | sort -uV |
  tail -n 1 > "$stage/lib/libc/GLIBCXX_VERSION"

# The programs find the libraries through their run path; the libraries find each other.
for f in "${programs[@]}"; do
  strip --strip-unneeded -o "$stage/bin/$f" "$build/$f"
  patchelf --set-rpath '$ORIGIN/../lib' "$stage/bin/$f"
done
strip --strip-unneeded -o "$stage/lib/libtavik_setup_window.so" "$module"
for lib in "$stage"/lib/*.so*; do
  patchelf --set-rpath '$ORIGIN' "$lib"
done
for lib in "$stage"/lib/fallback/*.so* "$stage"/lib/compat/*.so*; do
  [ -e "$lib" ] && patchelf --set-rpath '$ORIGIN:$ORIGIN/..' "$lib"
done

# The fonts demos name (the showcase's title asks for DejaVu Sans), found through a fontconfig
# file of the bundle that adds them to the system's.
cp /usr/share/fonts/truetype/dejavu/*.ttf "$stage/share/fonts/"
cat > "$stage/share/fontconfig/fonts.conf" <<'EOF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir prefix="relative">../fonts</dir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
</fontconfig>
EOF

# Launchers.
install -m 0644 "$root/scripts/bundle-launcher.sh" "$stage/lib/launch"
for f in "${programs[@]}"; do
  cat > "$stage/$f" <<EOF
#!/bin/sh
TAVIK_HOME=\$(dirname "\$(readlink -f "\$0")")
. "\$TAVIK_HOME/lib/launch"
tavik_launch $f "\$@"
EOF
  chmod 0755 "$stage/$f"
done
install -m 0755 "$root/scripts/bundle-release.sh" "$stage/tavik-release"

# The licences of what is shipped, from the packages it came from.
mapfile -t packages < <(for path in "${bundled[@]}" /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf; do
  owner "$path"
done | sort -u)
for package in "${packages[@]}"; do
  if [ -f "/usr/share/doc/$package/copyright" ]; then
    cp "/usr/share/doc/$package/copyright" "$stage/share/licenses/$package"
  fi
done
{
  echo "Tavik $version for Linux x86_64. Start ./tavik DEMO.dat (./tavik --help for options)."
  echo
  echo "Shipped libraries (lib/ and below), from these Debian packages:"
  for package in "${packages[@]}"; do
    echo "  $package $(dpkg-query -W -f='${Version}' "$package")"
  done
} > "$stage/README.txt"

tar -C "$out" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
