#!/bin/sh
# Starts a program of a Tavik bundle with the libraries shipped in the bundle.
# Usage (from a launcher beside lib/): . lib/launch; tavik_launch PROGRAM [ARGUMENTS...]
#
# The C library family (loader, libc, libm, libpthread, ..., libstdc++, libgcc_s) is shipped
# whole in lib/libc. It is used only when the system's is older than the one the bundle was
# built with: then the program is started through the shipped loader. On a newer system the
# system's family is used, because the system's GL driver may need its newer symbols.
# Sound server clients (lib/fallback) are used only where the system has none, and libraries
# the GL driver shares with the programs (lib/compat) only where the system's are older.
# TAVIK_LIBC=bundled or TAVIK_LIBC=system forces the choice.

tavik_launch() {
    program=$1
    shift
    libc="$TAVIK_HOME/lib/libc"
    choice=${TAVIK_LIBC:-}
    if [ -z "$choice" ]; then
        choice=bundled
        have=$(getconf GNU_LIBC_VERSION 2>/dev/null | sed -n 's/^glibc //p')
        want=$(cat "$libc/GLIBC_VERSION")
        if [ -n "$have" ] &&
            [ "$(printf '%s\n%s\n' "$want" "$have" | sort -V | head -n 1)" = "$want" ]; then
            cxx=$(cat "$libc/GLIBCXX_VERSION")
            for dir in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib64 /lib64; do
                if [ -e "$dir/libstdc++.so.6" ]; then
                    if grep -qaF "$cxx" "$dir/libstdc++.so.6"; then choice=system; fi
                    break
                fi
            done
        fi
    fi

    # lib/fallback: used where the system lacks the library; lib/compat: where the system's
    # is older than the shipped one. Either is preloaded, so that it serves every object.
    preload=""
    for kind in fallback compat; do
        [ -f "$TAVIK_HOME/lib/$kind/versions" ] || continue
        while read -r name version; do
            system=""
            for dir in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib64 /lib64 /usr/lib; do
                if [ -e "$dir/$name" ]; then
                    system=$(readlink -f "$dir/$name")
                    system=${system##*.so.}
                    break
                fi
            done
            if [ -z "$system" ] || { [ "$kind" = compat ] && [ "$system" != "$version" ] &&
                [ "$(printf '%s\n%s\n' "$system" "$version" | sort -V | tail -n 1)" = "$version" ]; }; then
                preload="$preload${preload:+:}$TAVIK_HOME/lib/$kind/$name"
            fi
        done < "$TAVIK_HOME/lib/$kind/versions"
    done

    # The demo's fonts (and the system's) through fontconfig.
    if [ -z "${FONTCONFIG_FILE:-}" ]; then
        FONTCONFIG_FILE="$TAVIK_HOME/share/fontconfig/fonts.conf"
        export FONTCONFIG_FILE
    fi

    if [ "$choice" = system ]; then
        if [ -z "$preload" ]; then
            exec "$TAVIK_HOME/bin/$program" "$@"
        fi
        exec /lib64/ld-linux-x86-64.so.2 --argv0 "$program" --preload "$preload" \
            "$TAVIK_HOME/bin/$program" "$@"
    fi
    exec "$libc/ld-linux-x86-64.so.2" --argv0 "$program" --library-path "$libc" \
        ${preload:+--preload "$preload"} "$TAVIK_HOME/bin/$program" "$@"
}
