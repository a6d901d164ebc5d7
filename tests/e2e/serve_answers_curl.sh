#!/usr/bin/env bash
# `tarn serve` as curl meets it: the port from the first line on standard output, search and
# status answers, the page, local-only requests, a body over 1 MiB refused with 413 (which curl
# receives while it is still sending), then POST /quit: exit code 0 and service.json gone.
set -euo pipefail
tarn="$1"
export LC_ALL=C
command -v curl >/dev/null || { echo "SKIP: curl is not installed" >&2; exit 77; }
work="$(mktemp -d /tmp/tarn-e2e-XXXXXX)"
serve_pid=""
cleanup() {
    [ -n "$serve_pid" ] && kill -9 "$serve_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share"
export TARN_INDEX="$XDG_DATA_HOME/Tarnwell/index.tarn"
unset TARN_VERBOSE TARN_TEST_SEAM DISPLAY WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

tree="$work/tree"
mkdir -p "$tree/notes" "$HOME"
printf 'hello' >"$tree/notes/quarterly report.txt"
: >"$tree/notes/other.md"
"$tarn" index "$tree" 2>"$work/index.err" || fail "tarn index: $(cat "$work/index.err")"

"$tarn" serve -p 0 >"$work/out" 2>"$work/err" &
serve_pid=$!
for _ in $(seq 1 3000); do
    [ -s "$work/out" ] && break
    kill -0 "$serve_pid" 2>/dev/null || fail "serve ended early: $(cat "$work/err")"
    sleep 0.01
done
line="$(head -n 1 "$work/out")"
port="$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' <<<"$line")"
[ -n "$port" ] || fail "no port in: $line"
base="http://127.0.0.1:$port"
status="$(curl -s "$base/status")"
# Written before the first connection is accepted.
[ "$(cat "$XDG_DATA_HOME/Tarnwell/service.json")" = "$line" ] || fail "service.json differs"
[[ "$status" == '{"entries":4,"indexing":false,"roots":[{"file_system":"'*'","path":"'"$tree"'"}],"version":"0.1.0"}' ]] ||
    fail "status: $status"

found="$(curl -s -G "$base/search" --data-urlencode 'q=quarterly report' --data-urlencode 'sort=name')"
[[ "$found" == '{"results":[{"folder":false,"modified":'*',"name":"quarterly report.txt","path":"'"$tree"'/notes/quarterly report.txt","size":5}],"took_ms":'*',"total":1}' ]] ||
    fail "search: $found"

head="$(curl -s -D - -o /dev/null "$base/")"
[[ "$head" == *$'Content-Type: text/html; charset=utf-8\r\n'* ]] || fail "page head: $head"
[[ "$head" == *$'Cache-Control: no-store\r\n'* ]] || fail "page head: $head"

code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
[ "$(code -H 'Host: localhost:80' "$base/status")" = 200 ] || fail "Host localhost:80 refused"
[ "$(code -H "Origin: http://127.0.0.1:$port" "$base/status")" = 200 ] || fail "own Origin refused"
[ "$(code -H 'Host: evil.example' "$base/status")" = 403 ] || fail "Host evil.example served"
[ "$(code -H 'Origin: http://127.0.0.1:1' -X POST "$base/quit")" = 403 ] || fail "foreign Origin served"
[ "$(code "$base/nothing")" = 404 ] || fail "unknown path not 404"

head -c 1048577 /dev/zero >"$work/big"
[ "$(code -H 'Content-Type: application/json' --data-binary @"$work/big" "$base/act")" = 413 ] ||
    fail "1,048,577 bytes not answered 413"

[ "$(curl -s -X POST "$base/quit")" = '{"ok":true}' ] || fail "quit"
code=0
wait "$serve_pid" || code=$?
serve_pid=""
[ "$code" -eq 0 ] || fail "serve exit code $code: $(cat "$work/err")"
[ ! -e "$XDG_DATA_HOME/Tarnwell/service.json" ] || fail "service.json left behind"
echo "ok"
