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

. "$here/serve_on_tree.sh"
serve_on_tree "${1:-/tmp/tarn-bench-tree}" "${TARN_BENCH_WORK:-/tmp/tarn-bench-mcp}"
echo "logical processors: $(nproc)"
node "$here/mcp_bench.mjs" "$url" "${TARN_BENCH_ROUNDS:-500}"
