#!/usr/bin/env bash
# Installs what is missing, builds the tools and runs the whole test suite twice: a plain build
# in build/, then a clang build in build-sanitize/ with AddressSanitizer and
# UndefinedBehaviorSanitizer (stopping at the first report) that also runs each fuzz target
# briefly. Then a clang build in build-tsan/ with ThreadSanitizer runs the tests of the atlas
# tools, whose runs are repeated with -j 1, 2 and 8. Stops at the first build or suite that
# fails, with a non-zero status.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/install_deps.sh" clang libclang-rt-dev llvm man-db mandoc debhelper dpkg-dev lintian

# The PNG test images, where they sit beside the checkout; tests that need them are
# reported as skipped without.
suite_args=()
if [ -d "$repo/../shared/pngsuite" ]; then
    suite_args=(-DPNGSUITE_DIR="$(cd "$repo/../shared/pngsuite" && pwd)")
else
    suite_args=(-DPNGSUITE_DIR=)
fi
# The whole suite, corrupt files included, where it sits there too.
if [ -d "$repo/../shared/pngsuite-full" ]; then
    suite_args+=(-DPNGSUITE_FULL_DIR="$(cd "$repo/../shared/pngsuite-full" && pwd)")
else
    suite_args+=(-DPNGSUITE_FULL_DIR=)
fi

echo "== Plain build (build/)"
"$repo/scripts/build.sh" -DBUILD_TESTING=ON "${suite_args[@]}"
(cd "$repo/build" && ctest --output-on-failure -j "$(nproc)")

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build, with fuzz smoke tests (build-sanitize/)"
CC=clang CXX=clang++ BUILD_DIR="$repo/build-sanitize" "$repo/scripts/build.sh" \
    -DBUILD_TESTING=ON -DSANITIZE=ON -DBUILD_FUZZERS=ON "${suite_args[@]}"
cd "$repo/build-sanitize"
# A report aborts the process, so a tool that hits one never passes for a clean failure.
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=abort_on_error=1:halt_on_error=1:print_stacktrace=1
# Leaks a system library keeps until exit are not the tools' (tests/lsan.supp says which).
export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0"
ctest --output-on-failure -j "$(nproc)"

echo "== ThreadSanitizer build of the atlas tools and their tests (build-tsan/)"
CC=clang CXX=clang++ BUILD_DIR="$repo/build-tsan" "$repo/scripts/build.sh" \
    -DBUILD_TESTING=ON -DSANITIZE_THREADS=ON "${suite_args[@]}" \
    --target jobs_test explode_atlas_test glue_atlas_test
cd "$repo/build-tsan"
# A report ends the tool with status 66, which no test expects. Races inside the system's SDL,
# which is not built for ThreadSanitizer, are not the tools' (tests/tsan.supp says why). The
# signal tests of replaced outputs, timed for the other two builds, run there only: this build's
# slow start once let a signal come before a run had replaced any file.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:suppressions=$repo/tests/tsan.supp"
ctest --output-on-failure -j "$(nproc)" \
    -R '^(Jobs|ExplodeAtlas|ExplodeEntry|GlueAtlas|Forms/GlueForms)\.'
