#!/usr/bin/env bash
# Plays the showcase on clean machines: minimal Debian 11, 12 and 13 root file systems made
# with mmdebstrap, each with only the GL driver and EGL added. In each, without apt and without
# the build tree, it unpacks the showcase's release (tavik-release) and the bundle
# (scripts/bundle.sh) and plays the showcase headless at 30 frames per second to its end with
# each; every run must exit 0 and write every frame, and frames at five fixed times are compared
# with the build tree's run. In the Debian 12 one it also installs the package
# (scripts/package.sh, where the source tree has it) with apt and plays the same with the
# installed tavik.
#
# Needs root (chroot) and the Debian package registry the machine's apt uses; when the registry
# cannot be reached it says so and fails. Downloaded packages are kept in
# ~/.cache/tavik-clean-machine (TAVIK_CLEAN_MACHINE_CACHE); the root file systems are removed.
# TAVIK_BUILD_DIR picks the build folder (default build/); TAVIK_CLEAN_MACHINE_RELEASES the
# Debian releases (default "bullseye bookworm trixie"); TAVIK_DEBIAN_MIRROR the mirror (default:
# the one this machine's apt uses); TAVIK_CLEAN_MACHINE_KEEP=1 keeps the work folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVIK_BUILD_DIR:-$root/build}"
cache="${TAVIK_CLEAN_MACHINE_CACHE:-${HOME:-/root}/.cache/tavik-clean-machine}"
releases=(${TAVIK_CLEAN_MACHINE_RELEASES:-bullseye bookworm trixie})
mode=320x240
fps=30
# Five fixed times (seconds) whose frames are compared with the build tree's.
times=(5 20 35 50 65)
# The largest mean difference of one channel (0-255) and share of pixels more than 32 apart
# (percent) allowed at those frames: just above what Mesa 20.3 to 25 give against this
# machine's Mesa (docs/release.md has the figures).
tolerance_mean=3.5
tolerance_far=0.05
gl_packages=libgl1-mesa-dri,libegl-mesa0,libegl1,libgl1,libglx-mesa0,libopengl0

started=$SECONDS
say() { echo "clean-machine: $*"; }
fail() { echo "clean-machine: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot)"
for tool in mmdebstrap patchelf python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh)"
done

# The Debian mirror this machine's apt uses.
mirror="${TAVIK_DEBIAN_MIRROR:-$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  /etc/apt/sources.list.d/*.sources 2>/dev/null |
  grep -v '^[[:space:]]*#' | grep -oE '(https?|file):/+[^[:space:]]+/debian/?([[:space:]]|$)' |
  head -n 1 | tr -d '[:space:]' || true)}"
[ -n "$mirror" ] || fail "no Debian mirror in this machine's apt sources (set TAVIK_DEBIAN_MIRROR)"
mirror_host="${mirror#*://}" mirror_host="${mirror_host%%/*}"
case "$mirror" in https:*) port=443 ;; *) port=80 ;; esac
if [[ "$mirror" != file:* ]] &&
  ! timeout 20 bash -c "exec 3<>/dev/tcp/${mirror_host%%:*}/$port" 2>/dev/null; then
  echo "clean-machine: SKIPPED: the Debian package registry ($mirror) cannot be reached;" \
    "the clean-machine test did not run" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/var/tmp}/tavik-clean-machine.XXXXXX")"
pids=()
cleanup() {
  # mmdebstrap unmounts what it mounted in the root file system when it ends, also on SIGTERM.
  for pid in "${pids[@]}"; do pkill -TERM -P "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${TAVIK_CLEAN_MACHINE_KEEP:-}" ]; then
    echo "clean-machine: kept $work" >&2
    return
  fi
  # Whatever is still mounted there is let go before the folder goes, never deleted through.
  awk -v w="$work/" 'index($2, w) == 1 {print $2}' /proc/mounts | sort -r |
    while read -r mount; do umount -l "$mount" 2>/dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# The root file systems, made meanwhile (mostly downloading and unpacking).
make_root() {
  local suite=$1 variant=essential
  # Debian 12's gets apt, to install the package with.
  [ "$suite" = bookworm ] && variant=apt
  mkdir -p "$cache/$suite"
  mmdebstrap --mode=root --variant="$variant" --include="$gl_packages" --skip=essential/unlink \
    --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\";
      find '$cache/$suite' -name '*.deb' -exec cp {} \"\$1/var/cache/apt/archives/\" \\;" \
    --customize-hook="find \"\$1/var/cache/apt/archives\" -name '*.deb' -exec cp -n {} '$cache/$suite/' \\;" \
    "$suite" "$work/root-$suite" "$mirror" >"$work/mmdebstrap-$suite.log" 2>&1
}
for suite in "${releases[@]}"; do
  make_root "$suite" &
  pids+=($!)
done

# What is played there, made here.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavik tavik-pack tavik-font tavik_setup_window \
  example_showcase >/dev/null
bundle="$(TAVIK_BUILD_DIR="$build" bash "$root/scripts/bundle.sh" "$work/dist")"
"${bundle%.tar.gz}/tavik-release" "$build/examples/showcase" "$work/showcase" >/dev/null
tar -C "$work" -czf "$work/showcase-release.tar.gz" showcase
say "bundle $(du -k "$bundle" | cut -f1) KiB, showcase release" \
  "$(du -k "$work/showcase-release.tar.gz" | cut -f1) KiB (gzip'ed tar)"
deb=""
if [ -f "$root/scripts/package.sh" ]; then
  bash "$root/scripts/package.sh" "$work/deb" >/dev/null
  deb="$(ls "$work"/deb/tavik_*_amd64.deb | head -n 1)"
else
  say "scripts/package.sh is not in this source tree: the package is not tried"
fi

# The build tree's run of the same frames.
"$build/tavik" --headless --diagnostics --fps "$fps" --mode "$mode" --capture "$work/reference" \
  "$build/examples/showcase.dat" >"$work/reference.log" 2>&1 ||
  fail "the build tree's run failed: $(tail -n 3 "$work/reference.log")"
frames=$(find "$work/reference" -name 'frame_*.png' | wc -l)
[ "$frames" -gt $((times[-1] * fps)) ] || fail "the build tree's run wrote only $frames frames"
compare_at=()
for t in "${times[@]}"; do compare_at+=($((t * fps))); done

# Runs COMMAND in the root file system (with /proc, in a mount namespace of its own).
in_root() {
  local dir=$1
  shift
  unshare --mount --fork sh -c 'mount -t proc proc "$1/proc" && shift && exec chroot "$@"' \
    sh "$dir" "$dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# Checks a capture: every frame written, and the compared ones close to the reference.
check_run() {
  local label=$1 frames_dir=$2 log=$3 got
  got=$(find "$frames_dir" -name 'frame_*.png' 2>/dev/null | wc -l)
  if [ "$got" -ne "$frames" ] ||
    [ ! -f "$frames_dir/$(printf 'frame_%05d.png' $((frames - 1)))" ]; then
    fail "$label: $got frames written, the build tree's run wrote $frames; $(tail -n 5 "$log")"
  fi
  local stats
  stats="$(python3 "$root/scripts/compare-frames.py" "$work/reference" "$frames_dir" \
    "${compare_at[@]}")" || fail "$label: $stats"
  local last
  last="$(tail -n 1 <<<"$stats")"
  say "$label: $(sed -n 's/^tavik: OpenGL //p' "$log" | head -n 1)"
  if grep -q "OpenGL error" "$log"; then
    fail "$label: $(grep "OpenGL error" "$log" | head -n 5)"
  fi
  say "$label: $frames frames; against the build tree at ${times[*]} s: largest channel" \
    "difference $(awk '{print $2}' <<<"$last"), mean $(awk '{print $4}' <<<"$last")," \
    "pixels more than 32 apart $(awk '{print $6}' <<<"$last")%"
  awk -v m="$tolerance_mean" -v f="$tolerance_far" '{exit !($4 <= m && $6 <= f)}' <<<"$last" ||
    fail "$label: frames differ past the tolerance (mean $tolerance_mean, far $tolerance_far%):
$stats"
}

play_options="--headless --diagnostics --fps $fps --mode $mode"
for i in "${!releases[@]}"; do
  suite=${releases[$i]}
  wait "${pids[$i]}" || fail "mmdebstrap $suite: $(tail -n 5 "$work/mmdebstrap-$suite.log")"
  dir="$work/root-$suite"
  cp "$bundle" "$dir/root/bundle.tar.gz"
  cp "$work/showcase-release.tar.gz" "$dir/root/"
  in_root "$dir" sh -c 'cd /root && tar -xzf bundle.tar.gz && tar -xzf showcase-release.tar.gz'
  name="$(basename "${bundle%.tar.gz}")"

  in_root "$dir" /root/showcase/showcase $play_options --capture /root/frames-release \
    >"$work/$suite-release.log" 2>&1 ||
    fail "$suite, release: exit code $?: $(tail -n 5 "$work/$suite-release.log")"
  check_run "Debian $suite, release" "$dir/root/frames-release" "$work/$suite-release.log"

  in_root "$dir" "/root/$name/tavik" $play_options --capture /root/frames-bundle \
    /root/showcase/demo.dat >"$work/$suite-bundle.log" 2>&1 ||
    fail "$suite, bundle: exit code $?: $(tail -n 5 "$work/$suite-bundle.log")"
  check_run "Debian $suite, bundle" "$dir/root/frames-bundle" "$work/$suite-bundle.log"

  if [ "$suite" = bookworm ] && [ -n "$deb" ]; then
    cp "$deb" "$dir/root/"
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    in_root "$dir" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends /root/$(basename "$deb")" \
      >"$work/$suite-apt.log" 2>&1 || fail "$suite: apt cannot install the package:
$(tail -n 10 "$work/$suite-apt.log")"
    in_root "$dir" tavik $play_options --capture /root/frames-package /root/showcase/demo.dat \
      >"$work/$suite-package.log" 2>&1 ||
      fail "$suite, package: exit code $?: $(tail -n 5 "$work/$suite-package.log")"
    check_run "Debian $suite, package" "$dir/root/frames-package" "$work/$suite-package.log"
  fi
  rm -rf "$dir"
done
say "passed on ${releases[*]} in $((SECONDS - started)) s"
