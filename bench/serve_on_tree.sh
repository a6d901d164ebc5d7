# Sourced by the benchmarks that time a real `tarn serve`: builds tarn and gen_tree, makes the
# tree when missing, indexes it into WORK and starts the service there. Sets `tarn`, `pid` and
# `url`; the service is ended when the script exits. Needs `root` (the repository).
# Usage: serve_on_tree TREE WORK
serve_on_tree() {
    local tree="$1" work="$2"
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
}
