#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: every test of the normal
# build, the showcase on clean Debian 11, 12 and 13 root file systems, then the unit tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and the player under them on the
# example and on small hostile demos.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The compiler cache (when installed) keys on paths relative to the source tree, so every clone
# of the project on this machine shares it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
jobs="$(nproc)"

echo "== build (release with debug info)"
bash scripts/build.sh build -DTAVIK_WERROR=ON
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== clean machines (Debian 11, 12, 13: the bundle, the showcase's release, the package)"
bash scripts/clean-machine-test.sh

echo "== build (address and undefined-behaviour sanitizers, unit tests and the player)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_SANITIZE=ON \
    -DTAVIK_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs" --target tavik_unit_tests tavik make_example_art \
    example_feature_test
echo "== unit tests and player runs under sanitizers"
# LeakSanitizer's scan of dynamic TLS blocks trips over the TLS of Mesa's dlopen'ed driver
# and crashes the scan itself; static TLS and everything else is still scanned.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan -L 'unit|player' --output-on-failure -j "$jobs" --timeout 900
