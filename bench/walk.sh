#!/usr/bin/env bash
# Times `tarn index TREE` against fdfind, bfs (a stat per file, as tarn index reads sizes and
# dates) and updatedb.plocate on a tree of about 1,000,000 files in 50,000 folders, with warm
# caches and in one hyperfine run; then `tarn search -c WORD` against `plocate -c` for a common
# word, a rare word, a one-letter word and a regular expression. Also reports the peak memory of
# `tarn index` and the index file's size per entry.
#
#   bench/walk.sh [TREE]     (default /tmp/tarn-bench-tree; made by gen_tree when missing)
#
# Nothing it makes is kept in git: the tree and the work files live under /tmp.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages libbenchmark-dev hyperfine fd-find bfs plocate time

tree="${1:-/tmp/tarn-bench-tree}"
work="${TARN_BENCH_WORK:-/tmp/tarn-bench}"
runs="${TARN_BENCH_RUNS:-10}"
mkdir -p "$work"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$root/build" --target tarn gen_tree -j 8 >&2
tarn="$root/build/tarn/tarn"

echo "making the tree at $tree (kept for the next run)" >&2
"$root/build/bench/gen_tree" "$tree"

export TARN_INDEX="$work/index.tarn"
db="$work/plocate.db"
echo "cores: $(nproc)" >&2

# updatedb's own configuration prunes /tmp; nothing is pruned here, and no visibility checks.
hyperfine --warmup 2 --runs "$runs" --export-markdown "$work/index.md" \
    -n "tarn index" "$tarn index $tree" \
    -n "fdfind -HI" "fdfind -HI . $tree" \
    -n "bfs -printf '%s %T@'" "bfs $tree -printf '%s %T@\\n'" \
    -n "updatedb.plocate" "updatedb.plocate -U $tree -o $db --prunepaths '' -l no"

# The index the searches read, and its figures.
/usr/bin/time -v "$tarn" index "$tree" 2>"$work/index.time"
entries="$(grep -oE '^[0-9]+ entries,' "$work/index.time" | grep -oE '^[0-9]+')"
peak_kb="$(grep 'Maximum resident set size' "$work/index.time" | grep -oE '[0-9]+$')"
bytes="$(stat -c %s "$TARN_INDEX")"
echo
echo "tarn index: $entries entries, peak memory $((peak_kb / 1024)) MiB," \
    "index file $bytes bytes ($(awk "BEGIN { printf \"%.1f\", $bytes / $entries }") bytes per entry)"

probe="$("$tarn" search -c zebra 2>&1 || true)"
if [[ "$probe" == *"not built yet"* ]]; then
    echo "tarn search is not built yet: search timings skipped" >&2
    exit 0
fi
updatedb.plocate -U "$tree" -o "$db" --prunepaths '' -l no
hyperfine --warmup 3 --runs "$runs" -N --export-markdown "$work/search.md" \
    -n "tarn search -c report" "$tarn search -c report" \
    -n "plocate -c report" "plocate -d $db -c report" \
    -n "tarn search -c zebra" "$tarn search -c zebra" \
    -n "plocate -c zebra" "plocate -d $db -c zebra" \
    -n "tarn search -c e" "$tarn search -c e" \
    -n "plocate -c e" "plocate -d $db -c e" \
    -n "tarn search -c regex" "$tarn search -c 'regex:^IMG_[0-9]{3}7\.jpg\$'" \
    -n "plocate -c --regex" "plocate -d $db -c --regex '/IMG_[0-9]{3}7\.jpg\$'"
