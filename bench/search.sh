#!/usr/bin/env bash
# The search benchmark in one command: builds what it needs (Release, into build/), writes a
# realistic index file of N entries under build/bench-data/ unless it is there already, times
# every kind of query at 1 thread and at one thread per logical processor against the floor,
# times building the hits' full paths, and times the whole `tarn search -c WORD` process with
# hyperfine.
#
#   bench/search.sh [ENTRIES]        (default 10000000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages libbenchmark-dev hyperfine

entries="${1:-10000000}"
jobs="$(tarn_jobs)"
[ "$jobs" -gt 8 ] && jobs=8
build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$build" -j "$jobs" --target tarn gen_index search_bench path_bench >&2

data="$build/bench-data"
index="$data/index-$entries.tarn"
mkdir -p "$data"
if [ ! -f "$index" ]; then
    echo "writing $index" >&2
    "$build/bench/gen_index" "$index.part" "$entries" >&2
    mv "$index.part" "$index"
fi

echo "logical processors: $(nproc)"
"$build/bench/search_bench" "$index"
# Full paths as the listing builds them, on the index read in place.
"$build/bench/path_bench" "$index"

word=quokka
csv="$data/process.csv"
hyperfine --warmup 3 --runs 15 -N --export-csv "$csv" \
    "env TARN_INDEX=$index $build/tarn/tarn search -c $word" >&2
awk -F, -v word="$word" 'NR == 2 {
    printf "\nwhole process \"tarn search -c %s\": mean %.0f ms, min %.0f ms, max %.0f ms\n",
        word, $2 * 1000, $7 * 1000, $8 * 1000 }' "$csv"
