#!/usr/bin/env bash
# The folder-date re-check of an unchanged tree of 100,000 folders holding 999,000 files, the
# same with 1% of its folders changed, and one whole pass of the change tracker, on 8 threads
# and on every core.
#
#   bench/recheck.sh [TREE]     (default /tmp/tarn-recheck-tree; made by gen_tree when missing)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages libbenchmark-dev

tree="${1:-/tmp/tarn-recheck-tree}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$root/build" --target recheck_bench gen_tree -j 8 >&2
echo "making the tree at $tree (kept for the next run)" >&2
# 100 top folders of 999 folders of 10 files: 100,000 folders, 999,000 files.
"$root/build/bench/gen_tree" "$tree" 100 999 10
echo "cores: $(nproc)"
for threads in 8 "$(nproc)"; do
    echo "threads: $threads"
    TARN_BENCH_TREE="$tree" TARN_BENCH_THREADS="$threads" \
        "$root/build/bench/recheck_bench" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true
done
