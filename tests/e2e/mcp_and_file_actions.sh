#!/usr/bin/env bash
# A real `tarn serve` taking JSON-RPC straight from curl on /mcp (notifications, batches, ids of
# every JSON type, a body nested 100,000 deep) and the file actions on /act and /open: the real
# trash program on a disk file system, stand-ins for the opener, the file manager and the terminal.
set -euo pipefail
tarn="$1"
export LC_ALL=C
# The trash program refuses tmpfs, which /tmp may be.
if [ "$(stat -f -c %T /var/tmp)" = tmpfs ]; then
    echo "skipped: /var/tmp is tmpfs, which the trash program refuses" >&2
    exit 77
fi
work="$(mktemp -d /var/tmp/tarn-e2e-XXXXXX)"
service=""
cleanup() {
    [ -z "$service" ] || kill -9 "$service" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
. "$(dirname "${BASH_SOURCE[0]}")/lib/service.sh"

export HOME="$work/home" TARN_INDEX="$work/index/index.tarn" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_DATA_HOME"

# Stand-ins first on PATH; each logs its name, working folder and arguments, NUL-separated.
mkdir "$work/bin"
for program in xdg-open gdbus x-terminal-emulator; do
    cat >"$work/bin/$program" <<'STAND_IN'
#!/bin/sh
printf '%s\0' "$(basename "$0")" "$(pwd -P)" "$@" >> "$STAND_IN_LOG"
printf '\n' >> "$STAND_IN_LOG"
[ "$(basename "$0")" != gdbus ]
STAND_IN
    chmod +x "$work/bin/$program"
done
export STAND_IN_LOG="$work/calls" PATH="$work/bin:$PATH"
# A display for the stand-ins to show on: without one, opening answers false.
export DISPLAY=:99

tree="$work/tree"
mkdir -p "$tree/docs" "$tree/a folder"
for name in "plain.txt" "it's \"quoted\".txt" 'semi;colon $(touch pwned).txt' "-dash.txt"; do
    printf 'x' >"$tree/docs/$name"
done
printf 'x' >"$tree/a folder/inside.txt"
ln -s plain.txt "$tree/docs/link"
mkdir "$tree/raw"
raw="$tree/raw/$(printf 'not utf-8 \xff.dat')"
printf 'x' >"$raw"
"$tarn" index "$tree" 2>"$work/index.err" || fail "tarn index: $(cat "$work/index.err")"

start_service

# post PATH BODY-FILE: sets status, head and body.
post() {
    status="$(curl -s -D "$work/head" -o "$work/body" -w '%{http_code}' \
        -H 'Content-Type: application/json' --data-binary "@$2" "$url${1#/}")"
    body="$(cat "$work/body")"
}
rpc() {
    printf '%s' "$1" >"$work/request"
    post /mcp "$work/request"
}
expect() {  # expect STATUS BODY WHAT
    [ "$status" = "$1" ] && [ "$body" = "$2" ] ||
        fail "$3: got $status $body, want $1 $2"
}

# Notifications and what is no request: 202 with an empty body.
for request in '{"jsonrpc":"2.0","method":"notifications/initialized"}' '[]' '{}' '5' \
    '[{"method":"ping"},"x",[{"id":1,"method":"ping"}]]'; do
    rpc "$request"
    expect 202 "" "$request"
    grep -qi '^Content-Length: 0' "$work/head" || fail "$request: $(cat "$work/head")"
done
rpc '{"jsonrpc":"2.0","id":9,"method":"notifications/initialized"}'
expect 200 '{"error":{"code":-32601,"message":"no such method"},"id":9,"jsonrpc":"2.0"}' "with id"

rpc '[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":2,"method":"ping"}]'
expect 200 '[{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}]' "batch"

# Ids of every JSON type come back as they went.
for pair in null 0 -7 1.5 18446744073709551615 -9223372036854775808 '"text"' '""' \
    '"\u00e9\ud83d\ude00"|"é😀"' true false '{"a":[1,{"b":null}]}' '[1,"x",[]]'; do
    id="${pair%%|*}" want="${pair#*|}"
    rpc "{\"jsonrpc\":\"2.0\",\"id\":$id,\"method\":\"ping\"}"
    expect 200 "{\"id\":$want,\"jsonrpc\":\"2.0\",\"result\":{}}" "id $id"
done

# Bodies that are not JSON, nested 100,000 deep among them: 400 with the not-JSON body.
not_json='{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"not JSON"}}'
repeat() { printf "%${2}s" "" | sed "s/ /$1/g"; }
{ repeat '[' 100000; repeat ']' 100000; } >"$work/deep-array"
{ repeat '{"a":' 100000; printf 1; repeat '}' 100000; } >"$work/deep-object"
{ printf '{"id":1,"method":"ping","params":'; repeat '[' 100000; repeat ']' 100000; printf '}'; } >"$work/deep-params"
for file in deep-array deep-object deep-params; do
    post /mcp "$work/$file"
    expect 400 "$not_json" "$file"
done
rpc '{"id":1,"method":'
expect 400 "$not_json" "cut short"
{ printf '{"id":1,"method":"ping","params":'; repeat '[' 60; repeat ']' 60; printf '}'; } >"$work/nested-60"
post /mcp "$work/nested-60"
expect 200 '{"id":1,"jsonrpc":"2.0","result":{}}' "nested 60 deep"
rpc '{"jsonrpc":"2.0","id":3,"method":"ping"}'
expect 200 '{"id":3,"jsonrpc":"2.0","result":{}}' "alive after the deep bodies"
status="$(curl -s -o "$work/body" -w '%{http_code}' "${url}mcp")"
[ "$status" = 405 ] && [ "$(cat "$work/body")" = "{}" ] || fail "GET /mcp: $status"

# A tool through raw JSON-RPC: the text is the structured content written compact.
rpc '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"search","arguments":{"q":"txt","limit":2,"sort":"name"}}}'
[ "$status" = 200 ] || fail "search tool: $status"
jq -e '.id == 4 and .result.isError == false
    and (.result.content[0].text | fromjson) == .result.structuredContent
    and (.result.structuredContent.results | length) == 2 and .result.structuredContent.total == 5' \
    "$work/body" >/dev/null || fail "search tool: $body"

# File actions over HTTP. act ACTION PATH / open_it PATH REVEAL: the request body built by jq, so
# that every name travels as JSON text.
act() {
    jq -nc --arg path "$2" --arg action "$1" '{path: $path, action: $action}' >"$work/request"
    post /act "$work/request"
}
open_it() {
    jq -nc --arg path "$1" --argjson reveal "$2" '{path: $path, reveal: $reveal}' >"$work/request"
    post /open "$work/request"
}
calls() { tr '\0' '|' <"$STAND_IN_LOG" 2>/dev/null; }
wait_calls() {  # wait_calls N: until the log holds N calls
    for _ in $(seq 600); do
        [ "$(calls | wc -l)" -ge "$1" ] && return 0
        sleep 0.05
    done
    fail "waited for $1 calls: $(calls)"
}

for name in "plain.txt" "it's \"quoted\".txt" 'semi;colon $(touch pwned).txt' "-dash.txt" link; do
    act trash "$tree/docs/$name"
    expect 200 '{"ok":true}' "trash $name"
    [ ! -e "$tree/docs/$name" ] && [ ! -L "$tree/docs/$name" ] || fail "still there: $name"
    [ -e "$XDG_DATA_HOME/Trash/files/$name" ] || [ -L "$XDG_DATA_HOME/Trash/files/$name" ] ||
        fail "not in the trash: $name"
done
[ -L "$XDG_DATA_HOME/Trash/files/link" ] || fail "the link was trashed as its target"
act trash "$tree/a folder"
expect 200 '{"ok":true}' "trash a folder"
[ -f "$XDG_DATA_HOME/Trash/files/a folder/inside.txt" ] || fail "the folder is not in the trash"
[ ! -e pwned ] && [ ! -e "$tree/docs/pwned" ] || fail "a name ran as a command"

for request in "trash|$tree/docs/plain.txt" "trash|docs/x" "trash|" "Terminal|$tree" "quicklook|$tree"; do
    act "${request%%|*}" "${request#*|}"
    expect 404 '{"ok":false}' "act $request"
done
printf 'not json' >"$work/request"
post /act "$work/request"
expect 404 '{"ok":false}' "act with a body that is not JSON"
post /open "$work/request"
expect 404 '{"ok":false}' "open with a body that is not JSON"
[ ! -s "$STAND_IN_LOG" ] || fail "started for a refused action: $(calls)"

mkdir -p "$tree/-odd folder"
printf 'x' >"$tree/-odd folder/it's.txt"
act terminal "$tree/-odd folder/it's.txt"
expect 200 '{"ok":true}' "terminal"
wait_calls 1
open_it "$tree/-odd folder/it's.txt" false
expect 200 '{"ok":true}' "open"
wait_calls 2
# The file manager stand-in fails: the folder is opened instead.
open_it "$tree/-odd folder/it's.txt" true
expect 200 '{"ok":true}' "reveal"
wait_calls 4
real_tree="$(cd "$tree" && pwd -P)"
want="x-terminal-emulator|$real_tree/-odd folder|
xdg-open|$(pwd -P)|$tree/-odd folder/it's.txt|
gdbus|$(pwd -P)|call|--session|--timeout|5|--dest|org.freedesktop.FileManager1|--object-path|/org/freedesktop/FileManager1|--method|org.freedesktop.FileManager1.ShowItems|['file://${tree// /%20}/-odd%20folder/it%27s.txt']|''|
xdg-open|$(pwd -P)|$tree/-odd folder|"
[ "$(calls)" = "$want" ] || fail "calls: $(calls)
want: $want"

# A name that is not UTF-8: its hit carries the exact bytes beside the path shown, and every
# action takes them. The path shown alone names no file, and bytes that do not read as the path
# shown, or do not decode, name none.
hit="$(curl -s -G "${url}search" --data-urlencode 'q=not utf-8')"
shown="$(jq -r '.results[0].path' <<<"$hit")"
bytes="$(jq -r '.results[0].path_bytes' <<<"$hit")"
[ "$shown" = "$tree/raw/not utf-8 "$'\xef\xbf\xbd'".dat" ] || fail "shown: $hit"
[ "$bytes" = "${tree// /%20}/raw/not%20utf-8%20%FF.dat" ] || fail "exact form: $hit"
exact() {  # exact PATH BYTES KEY VALUE: the body of /act or /open; BYTES - for none
    jq -nc --arg path "$1" --arg bytes "$2" --arg key "$3" --argjson value "$4" \
        '{path: $path} + (if $bytes == "-" then {} else {path_bytes: $bytes} end) + {($key): $value}' \
        >"$work/request"
}
: >"$STAND_IN_LOG"
for request in "act|$shown|-|action|\"terminal\"" "act|$shown||action|\"terminal\"" \
    "open|$shown|%FF%|reveal|false" "open|$tree/raw/other|$bytes|reveal|false" \
    "act|$tree/raw/not utf-8 ?.dat|$bytes|action|\"trash\""; do
    IFS='|' read -r route p b key value <<<"$request"
    exact "$p" "$b" "$key" "$value"
    post "/$route" "$work/request"
    expect 404 '{"ok":false}' "$request"
done
[ -e "$raw" ] && [ ! -s "$STAND_IN_LOG" ] || fail "acted on a path not named exactly: $(calls)"
exact "$shown" "$bytes" action '"terminal"'
post /act "$work/request"
expect 200 '{"ok":true}' "terminal on the exact bytes"
wait_calls 1
exact "$shown" "$bytes" reveal false
post /open "$work/request"
expect 200 '{"ok":true}' "open the exact bytes"
wait_calls 2
exact "$shown" "$bytes" reveal true
post /open "$work/request"
expect 200 '{"ok":true}' "reveal the exact bytes"
wait_calls 4
want="x-terminal-emulator|$real_tree/raw|
xdg-open|$(pwd -P)|$raw|
gdbus|$(pwd -P)|call|--session|--timeout|5|--dest|org.freedesktop.FileManager1|--object-path|/org/freedesktop/FileManager1|--method|org.freedesktop.FileManager1.ShowItems|['file://$bytes']|''|
xdg-open|$(pwd -P)|$tree/raw|"
[ "$(calls)" = "$want" ] || fail "calls: $(calls)
want: $want"
exact "$shown" "$bytes" action '"trash"'
post /act "$work/request"
expect 200 '{"ok":true}' "trash the exact bytes"
[ ! -e "$raw" ] && [ -e "$XDG_DATA_HOME/Trash/files/$(basename "$raw")" ] || fail "not trashed: $raw"

stop_service
echo "ok"
