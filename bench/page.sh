#!/usr/bin/env bash
# Times the search page in headless Chromium against `tarn serve` on an index of about 1,000,000
# entries (the gen_tree tree, read by `tarn index`): from a keystroke to the first answer's rows.
#
#   bench/page.sh [TREE]     (default /tmp/tarn-bench-tree; made by gen_tree when missing)
#
# Nothing it makes is kept in git: the tree and the work files live under /tmp.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages chromium fonts-noto-color-emoji
tarn_npm_ci "$root/tests/page"

. "$here/serve_on_tree.sh"
serve_on_tree "${1:-/tmp/tarn-bench-tree}" "${TARN_BENCH_WORK:-/tmp/tarn-bench-page}"
echo "logical processors: $(nproc)"
node "$here/page_bench.mjs" "$url" "${TARN_BENCH_ROUNDS:-5}"
