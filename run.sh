#!/usr/bin/env bash
# Installs what is missing, builds Release into build/ and runs tarn with the given arguments.
# Standard output belongs to tarn: everything the build says goes to standard error.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$here/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages
tarn_configure "$here" "$here/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=OFF -DTARN_TESTS=OFF >&2
cmake --build "$here/build" --target tarn -j "$(tarn_jobs)" >&2
exec "$here/build/tarn/tarn" "$@"
