#!/usr/bin/env bash
# The layer check on small trees of one include each: upward includes and unlisted sideways
# uses fail and are named, downward and listed ones pass.
set -uo pipefail
check="$1"
failures=0
# file | included header | expected: pass or fail
while IFS='|' read -r file header expected; do
    tree=$(mktemp -d)
    mkdir -p "$tree/$(dirname "$file")"
    printf '#include "%s"\n' "$header" >"$tree/$file"
    output=$(bash "$check" "$tree" 2>&1)
    code=$?
    rm -rf "$tree"
    if [[ "$expected" == pass && $code -ne 0 ]] ||
        [[ "$expected" == fail && ($code -eq 0 || "$output" != *"$file"*) ]]; then
        echo "FAILED: $file including $header should $expected (exit $code): $output"
        failures=$((failures + 1))
    fi
done <<'CASES'
render/camera.cpp|shell/run_state.h|fail
timeline/demo.cpp|shell/loading_screen.h|fail
textures/render_targets.cpp|script/script_host.h|fail
script/types/script_math.cpp|script/script_host.h|fail
render/render_script.cpp|textures/texture_handles.h|fail
platform/gfx/device_base.cpp|core/log.h|fail
tools/pack_commands.cpp|shell/options.h|fail
core/services.h|script/types/registrar.h|fail
textures/render_targets.cpp|render/camera.h|pass
fonts/font.cpp|geometry/mesh.h|pass
render/render_script.cpp|script/types/registrar.h|pass
storage/zeb_database.cpp|core/log.h|pass
core/log.cpp|storage/zeb_database.h|pass
shell/player.cpp|timeline/demo.h|pass
timeline/demo.cpp|effects/prt_pool.h|pass
script/script_host.cpp|core/services.h|pass
platform/gfx/gl_device.cpp|platform/d3dx/math3d.h|pass
CASES
if ((failures > 0)); then
    echo "$failures of the layer cases failed"
    exit 1
fi
echo "layer check: every case as expected"
