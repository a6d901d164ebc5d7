#!/usr/bin/env bash
# `tarn watch` on a tree: a change made after the index was built is found by the first check,
# saved about 10 seconds later while watch keeps running, and found by `tarn search`; SIGTERM
# ends watch with exit code 0 after one more save.
set -euo pipefail
tarn="$1"
export LC_ALL=C
work="$(mktemp -d /tmp/tarn-e2e-XXXXXX)"
watch_pid=""
cleanup() {
    [ -n "$watch_pid" ] && kill -9 "$watch_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export TARN_INDEX="$work/data/index.tarn"
unset TARN_VERBOSE

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

tree="$work/tree"
mkdir -p "$tree/docs/old"
: >"$tree/docs/old/kept.txt"
"$tarn" index "$tree" 2>"$work/index.err" || fail "tarn index: $(cat "$work/index.err")"

# Changed after the read; the folder's date moved on so the same clock tick cannot hide it.
mkdir "$tree/docs/fresh"
: >"$tree/docs/fresh/zebra notes.txt"
rm "$tree/docs/old/kept.txt"
touch -d '+1 second' "$tree/docs" "$tree/docs/old"

inode() { stat -c %i "$TARN_INDEX"; }
first="$(inode)"
"$tarn" watch 2>"$work/watch.err" &
watch_pid=$!

# Saved by watch itself: more than 10 s after it started, since the first check changed it.
for _ in $(seq 1 400); do
    [ "$(inode)" != "$first" ] && break
    kill -0 "$watch_pid" 2>/dev/null || fail "watch ended early: $(cat "$work/watch.err")"
    sleep 0.1
done
saved="$(inode)"
[ "$saved" != "$first" ] || fail "watch did not save within 40 s"

searched=1
probe="$("$tarn" search zebra 2>&1 || true)"
if [[ "$probe" == *"not built yet"* ]]; then
    searched=0
else
    [ "$probe" = "$tree/docs/fresh/zebra notes.txt" ] || fail "search after the save: $probe"
    [ -z "$("$tarn" search kept.txt)" ] || fail "the deleted file is still found"
fi

kill -TERM "$watch_pid"
code=0
wait "$watch_pid" || code=$?
watch_pid=""
[ "$code" = 0 ] || fail "watch exited $code: $(cat "$work/watch.err")"
[ ! -s "$work/watch.err" ] || fail "watch printed: $(cat "$work/watch.err")"
[ "$(inode)" != "$saved" ] || fail "no final save after SIGTERM"

if [ "$searched" = 0 ]; then
    echo "tarn search is not built yet: what the saved index holds was not searched" >&2
    exit 77
fi
echo "ok"
