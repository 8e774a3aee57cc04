#!/usr/bin/env bash
# Keeps the man pages, --help and the command-line parsers in agreement: every option a parser
# accepts is in the program's --help, every option in --help is in the built man page's
# options, and each page renders without a warning.
# usage: man_pages_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
failed=0
fail() { echo "man_pages_test: $*" >&2; failed=1; }

check() {
    local program=$1 page=$build/man/$1.1
    shift
    local help accepted listed
    help=$("$build/$program" --help)
    # The parsers compare each argument with a quoted option name.
    accepted=$(cat "$@" | grep -o '"--[a-z][a-z-]*"' | tr -d '"' | sort -u)
    listed=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)
    for option in $accepted; do
        printf '%s\n' "$listed" | grep -qx -- "$option" || fail "$program accepts $option but --help does not list it"
    done
    # Option names in the page's option terms (after .TP), with the roff minus signs undone.
    local terms
    terms=$(awk '/^\.TP/ { getline; print }' "$page" | sed 's/\\-/-/g' |
        grep -o -- '--[a-z][a-z-]*' | sort -u)
    for option in $listed; do
        printf '%s\n' "$terms" | grep -qx -- "$option" || fail "$program --help lists $option but $page does not"
    done
    grep -q "^\.SH SYNOPSIS" "$page" && grep -q "^\.SH OPTIONS" "$page" || fail "$page lacks a section"
    if command -v man >/dev/null; then
        local warnings
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "$page: $warnings"
    fi
}

check tavik "$src/shell/options.cpp"
check tavik-pack "$src/tools/tavik_pack.cpp"
check tavik-font "$src/tools/tavik_font.cpp"
exit $failed
