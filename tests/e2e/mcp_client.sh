#!/usr/bin/env bash
# The MCP endpoint of a real `tarn serve` through the MCP project's own client
# (tests/page/mcp_client_test.mjs, @modelcontextprotocol/sdk from tests/page/package-lock.json).
set -euo pipefail
tarn="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
node_tests="$(cd "$here/../page" && pwd)"

skip() {
    echo "skipped: $*" >&2
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
command -v node >/dev/null 2>&1 || skip "node is not installed"
[ -f "$node_tests/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
    skip "@modelcontextprotocol/sdk is not installed (npm ci in tests/page; test.sh does it)"
. "$here/lib/service.sh"

work="$(mktemp -d /tmp/tarn-e2e-XXXXXX)"
service=""
trap '[ -z "$service" ] || kill -9 "$service" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work/home" TARN_INDEX="$work/index/index.tarn" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"

# A stand-in for the opener, first on the service's PATH: it logs its arguments, NUL-separated.
mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\0" "$(basename "$0")" "$@" >> "$STAND_IN_LOG"\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export STAND_IN_LOG="$work/calls" PATH="$work/bin:$PATH"
# A display for the stand-ins to show on: without one, opening answers false.
export DISPLAY=:99

tree="$work/tree"
mkdir -p "$tree/docs" "$tree/notes"
for i in $(seq 0 11); do printf 'x' >"$tree/docs/report $i.txt"; done
printf 'x' >"$tree/notes/it's; a \"note\".md"
# A look-alike pair: a name that is not UTF-8, and a real name holding what it is shown as.
printf 'seventeen bytes..' >"$tree/notes/$(printf 'bad\xff\xfe.txt')"
printf 'twenty-one bytes.....' >"$tree/notes/$(printf 'bad\xef\xbf\xbd\xef\xbf\xbd.txt')"
"$tarn" index "$tree" 2>"$work/index.err" || fail "tarn index: $(cat "$work/index.err")"

start_service
node --test-reporter=spec "$node_tests/mcp_client_test.mjs" "${url}mcp" "$tree" "$STAND_IN_LOG" ||
    fail "the MCP client tests failed"
stop_service
