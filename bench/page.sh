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

tree="${1:-/tmp/tarn-bench-tree}"
work="${TARN_BENCH_WORK:-/tmp/tarn-bench-page}"
mkdir -p "$work"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$root/build" --target tarn gen_tree -j 6 >&2
tarn="$root/build/tarn/tarn"

echo "making the tree at $tree (kept for the next run)" >&2
"$root/build/bench/gen_tree" "$tree" >&2
export TARN_INDEX="$work/index.tarn"
rm -f "$TARN_INDEX"
"$tarn" index "$tree" >&2

"$tarn" serve -p 0 >"$work/serve.out" 2>"$work/serve.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
    [ -s "$work/serve.out" ] && break
    sleep 0.05
done
url="$(sed -n 's/.*"url":"\([^"]*\)".*/\1/p' "$work/serve.out")"
[ -n "$url" ] || { cat "$work/serve.err" >&2; exit 1; }
echo "logical processors: $(nproc)"
node "$here/page_bench.mjs" "$url" "${TARN_BENCH_ROUNDS:-5}"
