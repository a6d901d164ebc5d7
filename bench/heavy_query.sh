#!/usr/bin/env bash
# One costly query beside the searches of others, through a real `tarn serve` on a tree of
# 1,000,000 files (made by gen_tree when missing): the time of a query of 1,500 negated words
# (!zq0 !zq1 ...), of a query of 100 (the most a query may have), of a rare search sent while
# two 1,500-word queries run, and of one word of 4,000 stars; then the same for queries of 100
# whole-path patterns (!*/zq0/* ...) and of 10 and 100 regular expressions. For this build
# and, when BASELINE_TARN names another tarn binary (the code before a change), for that one
# too in the same run. The services' indexers are held idle, so that only the searches compete.
#
#   bench/heavy_query.sh [ROUNDS]     (default 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages curl python3

rounds="${1:-5}"
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$build" -j 8 --target tarn gen_tree >&2
tarn="$build/tarn/tarn"
tree="$build/bench-data/tree-1000000"
echo "making the tree at $tree (kept for the next run)" >&2
"$build/bench/gen_tree" "$tree" 50 1000 20 >&2

work="$(mktemp -d /tmp/tarn-heavy-query-XXXXXX)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/index"
TARN_INDEX="$work/index/index.tarn" "$tarn" index "$tree" 2>"$work/index.err"
tail -n 1 "$work/index.err"

# N words of the form FORM (default !zqN), N replaced by each number from 0.
words() {
    python3 -c "import sys; n, form = int(sys.argv[1]), sys.argv[2]
print('+'.join(form.replace('N', str(i)) for i in range(n)))" "$1" "${2:-!zqN}"
}
heavy="q=$(words 1500)&limit=1"
most="q=$(words 100)&limit=1"
stars="q=!$(printf '%*s' 4000 '' | tr ' ' '*')&limit=1"
rare="q=zebra&limit=200"
paths="q=$(words 100 '!*/zqN/*')&limit=1"
expressions_10="q=$(words 10 '!regex:zqN')&limit=1"
expressions_100="q=$(words 100 '!regex:zqN')&limit=1"

# A service of binary $1 on its own copy of the index; sets base.
start_service() {
    local dir="$work/$2"
    mkdir -p "$dir"
    cp "$work/index/index.tarn" "$dir/index.tarn"
    TARN_INDEX="$dir/index.tarn" TARN_TEST_SEAM=idle-indexer HOME="$dir" \
        "$1" serve -p 0 >"$dir/out" 2>"$dir/err" &
    pids+=("$!")
    disown
    for _ in $(seq 1 3000); do
        [ -s "$dir/out" ] && break
        sleep 0.01
    done
    base="http://127.0.0.1:$(sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$dir/out")"
    curl -s "$base/status" >/dev/null
}
ms() { curl -s -o /dev/null -m 600 -w '%{time_total}\n' "$1" | awk '{ printf "%.0f\n", $1 * 1000 }'; }
median_and_largest() {
    sort -n | awk '{ v[NR] = $1 } END { printf "p50 %6d ms  largest %6d ms\n", v[int((NR + 1) / 2)], v[NR] }'
}

measure() {
    local binary="$1" label="$2" i
    start_service "$binary" "$label"
    echo "$label ($binary):"
    printf '  %-34s %s\n' "answer to '$(words 2 | tr '+' ' ') ...' (1,500 words)" \
        "$(curl -s "$base/search?$heavy" | cut -c 1-60)"
    printf '  %-34s ' "1,500 words alone"
    for i in $(seq 1 "$rounds"); do ms "$base/search?$heavy"; done | median_and_largest
    printf '  %-34s ' "100 words (the most now served)"
    for i in $(seq 1 "$rounds"); do ms "$base/search?$most"; done | median_and_largest
    beside() {
        local i
        for i in $(seq 1 "$rounds"); do
            curl -s -o /dev/null "$base/search?$1" &
            curl -s -o /dev/null "$base/search?$1" &
            sleep 0.2
            ms "$base/search?$rare"
            wait
        done | median_and_largest
    }
    printf '  %-34s ' "rare search beside two of 1,500"
    beside "$heavy"
    printf '  %-34s ' "one word of 4,000 stars"
    for i in $(seq 1 "$rounds"); do ms "$base/search?$stars"; done | median_and_largest
    printf '  %-34s %s\n' "answer to 100 regular expressions" \
        "$(curl -s "$base/search?$expressions_100" | cut -c 1-60)"
    local label_query
    for label_query in "100 whole-path patterns|$paths" "10 regular expressions|$expressions_10" \
        "100 regular expressions|$expressions_100"; do
        printf '  %-34s ' "${label_query%%|*} alone"
        for i in $(seq 1 "$rounds"); do ms "$base/search?${label_query#*|}"; done |
            median_and_largest
        printf '  %-34s ' "rare search beside two of them"
        beside "${label_query#*|}"
    done
    printf '  %-34s ' "rare search alone"
    for i in $(seq 1 "$rounds"); do ms "$base/search?$rare"; done | median_and_largest
}

echo "logical processors: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${BASELINE_TARN:-}" ]; then measure "$BASELINE_TARN" baseline; fi
measure "$tarn" "this build"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
