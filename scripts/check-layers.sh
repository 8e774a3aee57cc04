#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. Layers, top first:
#   shell, tools, examples > timeline > script (the host) > subsystems > script/types
#   > core, storage > platform
# Subsystems may use each other only as SIDEWAYS lists. Usage: check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

declare -A rank=(
    [shell]=7 [tools]=7 [examples]=7
    [timeline]=6
    [script]=5
    [render]=4 [textures]=4 [geometry]=4 [effects]=4 [fonts]=4 [physics]=4 [audio]=4
    [script/types]=3
    [core]=2 [storage]=2
    [platform]=1
)
# Sideways uses among subsystems: "user:used".
SIDEWAYS=" textures:render geometry:render geometry:textures effects:render effects:textures 
 effects:geometry fonts:render fonts:textures fonts:geometry physics:geometry physics:textures 
 physics:effects "
subsystem_rank=4

# The layer folder of a path inside the tree: script/types is a layer of its own.
layer_of() {
    case "$1" in
    script/types/*) echo script/types ;;
    *) echo "${1%%/*}" ;;
    esac
}

status=0
cd "$root"
mapfile -t files < <(find . -path ./build -prune -o -path './build-*' -prune -o -path ./tests -prune \
                         -o -path ./bench -prune -o -path ./fuzz -prune -o \
                         \( -name '*.h' -o -name '*.cpp' \) -print | sed 's|^\./||' | sort)
((${#files[@]} > 0)) || { echo "layers: no sources under $root" >&2; exit 1; }
# One line per quoted include: file:#include "target"
while IFS= read -r hit; do
    file="${hit%%:*}"
    target="${hit#*\"}"
    target="${target%%\"*}"
    [[ "$target" == */* ]] || continue
    from=$(layer_of "$file")
    to=$(layer_of "$target")
    [[ -n "${rank[$from]:-}" && -n "${rank[$to]:-}" && "$to" != "$from" ]] || continue
    if ((rank[$to] < rank[$from])); then
        continue
    fi
    if ((rank[$to] == rank[$from])); then
        if ((rank[$from] == subsystem_rank)); then
            [[ "$SIDEWAYS" == *" $from:$to "* ]] && continue
        elif [[ "$to" != shell ]]; then
            continue # core and storage use each other; tools and examples stand beside
        fi
    fi
    echo "$file: includes \"$target\": $from may not use $to" >&2
    status=1
done < <(grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${files[@]}" || true)

if ((status == 0)); then
    echo "layers: every include runs downward"
fi
exit $status
