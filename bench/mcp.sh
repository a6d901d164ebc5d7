#!/usr/bin/env bash
# Times the MCP search tool against the /search route of the same `tarn serve`, one keep-alive
# connection, on an index of about 1,000,000 entries (the gen_tree tree, read by `tarn index`):
# p50 and p99 for a rare word, a common word and a large page, and a ping. The difference is the
# MCP answer's own cost: the tool's answer is written twice, as text and as structured content.
#
#   bench/mcp.sh [TREE]     (default /tmp/tarn-bench-tree; made by gen_tree when missing)
#
# Nothing it makes is kept in git: the tree and the work files live under /tmp.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages
command -v node >/dev/null 2>&1 || { echo "node is needed" >&2; exit 1; }

tree="${1:-/tmp/tarn-bench-tree}"
work="${TARN_BENCH_WORK:-/tmp/tarn-bench-mcp}"
mkdir -p "$work"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$root/build" --target tarn gen_tree -j 8 >&2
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
node "$here/mcp_bench.mjs" "$url" "${TARN_BENCH_ROUNDS:-500}"
