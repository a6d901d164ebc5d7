#!/usr/bin/env bash
# The search service under load, with wrk and keep-alive, all on this machine in one run:
#  1. search_to_json inside the process, per query class (the floor for what HTTP adds);
#  2. one connection: p50/p99 per query class with limit=200, over a generated index of
#     ENTRIES entries whose indexer is held idle (its roots do not exist on this disk);
#  3. 64 connections: searches per second for the rare literal, and /status per second;
#  4. sort=path over every hit, 1 and then 16 requests at once, each on a fresh service: the
#     peak resident memory above the service's before them, and the p50 of their times; the
#     same for the tarn binary in BASELINE_TARN when it is set (the code before a change, in the
#     same run), with its address space capped at MEMORY_CAP_GIB (default 8) so that it cannot
#     take the machine's memory;
#  5. on a real generated tree of 1,000,000 files, the indexer's longest wait for the write lock
#     while 64 connections search and a script changes files and folders in the tree every
#     second; the indexer looks at folder dates every 30 s, taking its write lock three times
#     when it finds new folders, so that run lasts WRITER_SECONDS.
#
#   bench/serve.sh [ENTRIES] [SECONDS] [WRITER_SECONDS]     (defaults 10000000, 10 and 120)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages libbenchmark-dev wrk curl

entries="${1:-10000000}"
seconds="${2:-10}"
writer_seconds="${3:-120}"
jobs="$(tarn_jobs)"
[ "$jobs" -gt 8 ] && jobs=8
build="$here/build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$build" -j "$jobs" --target tarn gen_index gen_tree serve_bench >&2
tarn="$build/tarn/tarn"

data="$build/bench-data"
index="$data/index-$entries.tarn"
mkdir -p "$data"
if [ ! -f "$index" ]; then
    echo "writing $index" >&2
    "$build/bench/gen_index" "$index.part" "$entries" >&2
    mv "$index.part" "$index"
fi

work="$(mktemp -d /tmp/tarn-serve-bench-XXXXXX)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits for a service's line on standard output (file $1) and prints its port.
port_of() {
    for _ in $(seq 1 3000); do
        if [ -s "$1" ]; then
            sed -n '1s/.*"port":\([0-9]*\).*/\1/p' "$1"
            return
        fi
        sleep 0.01
    done
    echo "no service line in $1" >&2
    exit 1
}

# wrk's latency distribution as "p50 X ms  p99 Y ms", and its requests per second.
latency() {
    awk '
        function ms(v) {
            if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0;
            if (v ~ /s$/) return v * 1000; return v }
        $1 == "50%" { p50 = ms($2) } $1 == "99%" { p99 = ms($2) }
        $1 == "Requests/sec:" { rps = $2 }
        END { printf "p50 %8.2f ms  p99 %8.2f ms  (%s requests/s)\n", p50, p99, rps }'
}
rate() { awk '$1 == "Requests/sec:" { printf "%.0f requests/s\n", $2 }'; }

echo "logical processors: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$build/bench/serve_bench" search "$index"

# The service on its own copy of the index's name (a hard link: nothing is written to it, the
# service is killed at the end without a save).
mkdir -p "$work/data"
ln "$index" "$work/data/index.tarn" 2>/dev/null || cp "$index" "$work/data/index.tarn"
TARN_INDEX="$work/data/index.tarn" TARN_TEST_SEAM=idle-indexer HOME="$work" \
    "$tarn" serve -p 0 >"$work/out" 2>"$work/err" &
serve_pid=$!
pids+=("$serve_pid")
port="$(port_of "$work/out")"
base="http://127.0.0.1:$port"
curl -s "$base/status" >/dev/null

echo
echo "over HTTP, one connection, limit=200 ($seconds s each):"
while IFS='|' read -r label query; do
    printf '  %-16s ' "$label"
    wrk -t1 -c1 -d"${seconds}s" --timeout 60s --latency "$base/search?$query" | latency
done <<'CASES'
rare literal|q=quokka&limit=200
common literal|q=e&limit=200
sort=name|q=e&sort=name&limit=200
sort=size|q=e&sort=size&limit=200
sort=date|q=e&sort=date&desc=1&limit=200
offset=100000|q=e&sort=name&offset=100000&limit=200
sort=path|q=e&sort=path&limit=200
CASES

echo
echo "64 connections ($seconds s each):"
printf '  %-16s ' "rare literal"
wrk -t8 -c64 -d"${seconds}s" --timeout 60s "$base/search?q=quokka&limit=200" | rate
printf '  %-16s ' "/status"
wrk -t8 -c64 -d"${seconds}s" --timeout 60s "$base/status" | rate

kill -9 "$serve_pid"

# A service of binary $1 on the index, address space capped at $2 GiB (0: none); sets serve_pid
# and base.
start_service() {
    local cap=()
    [ "$2" -gt 0 ] && cap=(prlimit --as=$(($2 << 30)) --)
    rm -f "$work/out"
    TARN_INDEX="$work/data/index.tarn" TARN_TEST_SEAM=idle-indexer HOME="$work" \
        "${cap[@]}" "$1" serve -p 0 >"$work/out" 2>"$work/err" &
    serve_pid=$!
    pids+=("$serve_pid")
    base="http://127.0.0.1:$(port_of "$work/out")"
    curl -s "$base/status" >/dev/null
}
hwm() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$serve_pid/status" 2>/dev/null || echo 0; }
alive() { awk '$1 == "State:" && $2 != "Z" { ok = 1 } END { exit !ok }' "/proc/$serve_pid/status" 2>/dev/null; }
# N requests at once, each its own curl; prints their times in ms, sorted.
at_once() {
    local n="$1" target="$2" i
    for i in $(seq 1 "$n"); do
        curl -s -o /dev/null -m 600 -w '%{time_total}\n' "$target" >"$work/time.$i" &
    done
    wait  # a subshell of its caller's: only the curls
    cat "$work"/time.* | awk '{ printf "%.0f\n", $1 * 1000 }' | sort -n
    rm -f "$work"/time.*
}
p50() { awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One line per round: the peak above the service's own, and the p50 and largest time.
path_ordering() {
    local binary="$1" label="$2" cap="$3" n round before times
    echo "sort=path over every hit, $label:"
    for n in 1 16; do
        start_service "$binary" "$cap"
        before="$(hwm)"
        for round in cold warm; do
            times="$(at_once "$n" "$base/search?sort=path&limit=1")"
            if ! alive; then
                echo "  $n at once, $round: the service died (address space capped at $cap GiB)"
                break
            fi
            printf '  %2d at once, %s: peak +%5d MiB  p50 %6d ms  largest %6d ms\n' "$n" "$round" \
                $((($(hwm) - before) / 1024)) "$(p50 <<<"$times")" "$(tail -n 1 <<<"$times")"
        done
        kill -9 "$serve_pid" 2>/dev/null || true
        wait "$serve_pid" 2>/dev/null || true
    done
}
echo
if [ -n "${BASELINE_TARN:-}" ]; then
    path_ordering "$BASELINE_TARN" "baseline $BASELINE_TARN" "${MEMORY_CAP_GIB:-8}"
fi
path_ordering "$tarn" "this build" 0

# The writer's wait: a real tree, the service's own indexer, 64 connections searching.
tree="$data/tree-1000000"
echo
echo "making the tree at $tree (kept for the next run)" >&2
"$build/bench/gen_tree" "$tree" 50 1000 20 >&2
mkdir -p "$work/tree-data"
TARN_INDEX="$work/tree-data/index.tarn" "$tarn" index "$tree" 2>"$work/index.err"
tail -n 1 "$work/index.err"
TARN_INDEX="$work/tree-data/index.tarn" HOME="$work" \
    "$build/bench/serve_bench" writer "$work/tree-data/index.tarn" >"$work/wout" 2>"$work/werr" &
writer_pid=$!
pids+=("$writer_pid")
port="$(port_of "$work/wout")"
base="http://127.0.0.1:$port"
# Every second: a new file and a new folder in ten folders, and last second's removed.
mapfile -t folders < <(find "$tree" -mindepth 2 -maxdepth 2 -type d | head -n 200)
(
    n=0
    while :; do
        for i in $(seq 0 9); do
            d="${folders[$(((n * 10 + i) % ${#folders[@]}))]}"
            rm -rf "$d"/serve-bench-churn-* 2>/dev/null || true
            : >"$d/serve-bench-churn-$n"
            mkdir "$d/serve-bench-churn-dir-$n"
            : >"$d/serve-bench-churn-dir-$n/inside"
        done
        n=$((n + 1))
        sleep 1
    done
) &
pids+=("$!")
churn_pid=$!
printf '  %-16s ' "tree search"
wrk -t8 -c64 -d"${writer_seconds}s" --timeout 60s --latency \
    "$base/search?q=e&sort=name&limit=200" | latency
kill "$churn_pid"
curl -s -X POST "$base/quit" >/dev/null
wait "$writer_pid" || true
grep -h "longest wait" "$work/werr" | sed 's/^/  /'
find "$tree" -name 'serve-bench-churn-*' -prune -exec rm -rf {} +
