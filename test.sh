#!/usr/bin/env bash
# Installs what is missing, checks the layer order and the format, builds everything and runs every
# test: once in Release, once more with AddressSanitizer and UndefinedBehaviorSanitizer, and the
# concurrent ones with ThreadSanitizer. Exit code 0 only when all pass.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages $tarn_test_packages $tarn_desktop_packages \
    $tarn_desktop_test_packages
tarn_npm_ci "$here/tests/page"
jobs="$(tarn_jobs)"

# The tree's own rules first: folders include only the layers below them, and the code is formatted.
python3 "$here/tools/check_layers.py" "$here"
(cd "$here" && git ls-files -z -- '*.h' '*.cpp' | xargs -0 -r clang-format --dry-run -Werror)

tarn_configure "$here" "$here/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON -DTARN_TESTS=ON -DTARN_DESKTOP=ON
cmake --build "$here/build" -j "$jobs"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

tarn_configure "$here" "$here/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE=ON -DTARN_BENCH=OFF -DTARN_TESTS=ON -DTARN_DESKTOP=ON
cmake --build "$here/build-sanitize" -j "$jobs"
(cd "$here/build-sanitize" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$here/tools/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j "$jobs")

# The tests whose threads share an index, once more under ThreadSanitizer: that build holds only
# those tests (tests/CMakeLists.txt) and the tarn binary they start (tools/tsan.supp says what is
# suppressed and why). A started program's child shares the service's memory until it runs the
# program (clone with CLONE_VM), so the sanitizer's after-fork step in the child marks the service
# itself as a forked child, whose next thread it would refuse: die_after_fork=0.
tarn_configure "$here" "$here/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_SANITIZE_THREAD=ON -DTARN_BENCH=OFF -DTARN_TESTS=ON -DTARN_DESKTOP=OFF
cmake --build "$here/build-tsan" -j "$jobs"
(cd "$here/build-tsan" && TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$here/tools/tsan.supp" \
    ctest --output-on-failure -j "$jobs")
echo "all tests passed"
