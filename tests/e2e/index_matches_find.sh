#!/usr/bin/env bash
# `tarn index DIR`, then `tarn search` and `tarn stats`, checked against what find lists for the
# same tree: every path, the counts, a word, the folders, sizes and the root line.
set -euo pipefail
tarn="$1"
export LC_ALL=C
work="$(mktemp -d /tmp/tarn-e2e-XXXXXX)"
trap 'rm -rf "$work"' EXIT
export TARN_INDEX="$work/data/index.tarn"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

tree="$work/tree"
mkdir -p "$tree/docs/deep/deeper" "$tree/empty" "$tree/with blank" "$tree/café" "$tree/Reports"
printf '%1500s' x >"$tree/docs/report 2024.txt"
printf 'z' >"$tree/docs/deep/deeper/last report.bin"
printf 'snow' >"$tree/with blank/naïve ☃.md"
printf '??' >"$tree/café/"$'bad\xff\xfe name'
: >"$tree/Reports/REPORT.TXT"
ln -s "$tree/docs" "$tree/link to docs"
ln -s nowhere "$tree/dangling"
for i in $(seq 1 300); do : >"$tree/docs/file $i.txt"; done

"$tarn" index "$tree" 2>"$work/index.err" || fail "tarn index exited $?: $(cat "$work/index.err")"
total="$(find "$tree" | wc -l)"
grep -qE "^$tree \([^)]*\): $total entries in [0-9]+\.[0-9]{2}(s|ms|µs|ns)\$" "$work/index.err" ||
    fail "root line: $(cat "$work/index.err")"
grep -qE "^$total entries, 0 folders could not be read, saved in " "$work/index.err" ||
    fail "summary line: $(cat "$work/index.err")"

probe="$("$tarn" stats 2>&1 || true)"
if [[ "$probe" == *"not built yet"* ]]; then
    echo "tarn search and stats are not built yet" >&2
    exit 77
fi

# Every path, the root included, exactly once; the link to a folder is not entered.
"$tarn" search -n 0 | sort >"$work/tarn.paths"
find "$tree" | sort >"$work/find.paths"
diff "$work/find.paths" "$work/tarn.paths" >&2 || fail "paths differ from find"
[ "$("$tarn" search -c)" = "$total" ] || fail "count"

# A word in the name, in any letter case.
"$tarn" search -n 0 report | sort >"$work/tarn.report"
find "$tree" -iname '*report*' | sort >"$work/find.report"
diff "$work/find.report" "$work/tarn.report" >&2 || fail "word search differs from find"

# Sizes as -l shows them: a 1,500-byte file is 1.5K, folders and links show as folders do not.
line="$("$tarn" search -l -n 0 "report 2024")"
[[ "$line" == "    1.5K  "*"  $tree/docs/report 2024.txt" ]] || fail "long line: $line"

folders="$(find "$tree" -type d | wc -l)"
"$tarn" stats >"$work/stats"
grep -qE "^entries: $total \($folders folders\), 0 dead, names " "$work/stats" ||
    fail "stats entries line: $(cat "$work/stats")"
fs="$(sed -n 's/^root .* (\(.*\)): change log position 0 $/\1/p' "$work/stats")"
[ -n "$fs" ] || fail "stats root line: $(cat "$work/stats")"
grep -qxF "root $tree ($fs): change log position 0 " "$work/stats" || fail "root line"
echo "ok"
