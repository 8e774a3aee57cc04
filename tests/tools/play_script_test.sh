#!/usr/bin/env bash
# scripts/play.sh against a stand-in cmake: it must build only the player, the packer and the
# showcase demo, and start the player in the caller's folder so relative paths land there.
set -euo pipefail
play="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/caller"
cat >"$tmp/bin/cmake" <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >>"$tmp/cmake.log"
if [ "\$1" = --build ]; then
  case "\$2" in "$tmp"/*) ;; *) exit 0 ;; esac
  mkdir -p "\$2"
  printf '#!/usr/bin/env bash\necho "cwd=\$(pwd) args=\$*" >"$tmp/player.log"\n' >"\$2/tavik"
  chmod +x "\$2/tavik"
fi
STUB
chmod +x "$tmp/bin/cmake"
cd "$tmp/caller"
PATH="$tmp/bin:$PATH" TAVIK_SKIP_DEPS=1 TAVIK_BUILD_DIR="$tmp/build" \
  bash "$play" --headless --capture shots

fail() { echo "FAIL: $*"; cat "$tmp/cmake.log" "$tmp/player.log" 2>/dev/null; exit 1; }
build_line="$(grep -- '--build' "$tmp/cmake.log")" || fail "nothing built"
[ "$(grep -c -- '--build' "$tmp/cmake.log")" = 1 ] || fail "more than one build"
targets="$(sed -n 's/.*--target //p' <<<"$build_line")"
[ "$(tr ' ' '\n' <<<"$targets" | sort | xargs)" = "example_showcase tavik tavik-pack" ] ||
  fail "built targets: '$targets'"
grep -qx "cwd=$tmp/caller args=--headless --capture shots $tmp/build/examples/showcase.dat" \
  "$tmp/player.log" || fail "player started elsewhere or with other arguments"
echo "play.sh builds only what playing needs and keeps the caller's folder"
