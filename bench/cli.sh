#!/usr/bin/env bash
# Command-line search side by side with plocate, whole processes with warm caches: every query
# class on this machine's system folders, on generated trees of about 1M and 4M entries, the
# 10M generated index of bench/search.sh against `cat index`, a 5-entry index against a tiny
# plocate database; the private memory of each search process (the mapped index file not
# counted); and the share of the save in `tarn index` of the 4M tree.
#
# Each pair runs in ROUNDS hyperfine runs of RUNS runs each, the two commands in turn and their
# order swapped every round; the figures are medians over all runs, and the ratio is tarn's
# median over the peer's.
#
#   bench/cli.sh [ROUNDS [RUNS]]      (default 5 rounds of 5 runs)
#
# The trees live under /tmp (kept for the next run; TARN_BENCH_TREE and TARN_BENCH_TREE_4M name
# others); nothing it makes is kept in git.
set -euo pipefail
# Query words such as *.txt are words, never file names to expand.
set -f
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages libbenchmark-dev hyperfine plocate python3

rounds="${1:-5}"
runs="${2:-5}"
work="${TARN_BENCH_WORK:-/tmp/tarn-bench-cli}"
mkdir -p "$work"
jobs="$(tarn_jobs)"
[ "$jobs" -gt 8 ] && jobs=8

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$root/build" -j "$jobs" --target tarn gen_tree gen_index exit_memory >&2
tarn="$root/build/tarn/tarn"
bench="$root/build/bench"

# The tree of bench/walk.sh (1,049,000 entries) and one four times its size (4,195,997).
tree_1m="${TARN_BENCH_TREE:-/tmp/tarn-bench-tree}"
tree_4m="${TARN_BENCH_TREE_4M:-/tmp/tarn-bench-tree-4m}"
echo "making the trees (kept for the next run)" >&2
"$bench/gen_tree" "$tree_1m"
"$bench/gen_tree" "$tree_4m" 200 999 20
index_10m="$root/build/bench-data/index-10000000.tarn"
if [ ! -f "$index_10m" ]; then
    mkdir -p "$(dirname "$index_10m")"
    "$bench/gen_index" "$index_10m.part" 10000000 >&2
    mv "$index_10m.part" "$index_10m"
fi

# This machine's system folders, the same set for both programs: plocate walks / with every
# other top folder pruned.
system="/usr /etc /var /opt /home /boot /srv"
prune=""
for d in /*; do
    [ -d "$d" ] && [ ! -L "$d" ] || continue
    case " $system " in *" $d "*) ;; *) prune="$prune $d" ;; esac
done
tiny="$work/tiny"
mkdir -p "$tiny/t/a"
touch "$tiny/t/a/one" "$tiny/t/two" "$tiny/t/three"

make_indexes() {  # NAME FOLDER... : $work/NAME.tarn and $work/NAME.db
    local name="$1"
    shift
    # shellcheck disable=SC2068
    TARN_INDEX="$work/$name.tarn" "$tarn" index $@ 2>/dev/null
    if [ "$name" = system ]; then
        updatedb.plocate -U / -o "$work/$name.db" --prunepaths "${prune# }" -l no
    else
        updatedb.plocate -U "$1" -o "$work/$name.db" --prunepaths '' -l no
    fi
}
echo "indexing" >&2
# shellcheck disable=SC2086
make_indexes system $system
make_indexes 1m "$tree_1m"
make_indexes 4m "$tree_4m"
make_indexes tiny "$tiny/t"
# The fresh files' pages written back and settled before anything is timed.
sync
sleep 2

samples="$work/samples.tsv"
: >"$samples"
# A command line for hyperfine from words (split at blanks), each quoted.
quoted() {
    printf '%q ' "$@"
}

# pair DATA CLASS TARN_ARGS PEER_COMMAND: times `tarn ARGS` on DATA's index against the peer.
pair() {
    local data="$1" class="$2" args="$3" index="$work/$1.tarn"
    [ "$data" = 10m ] && index="$index_10m"
    local mine peer
    # shellcheck disable=SC2086
    mine="$(quoted "$tarn" $args)"
    # shellcheck disable=SC2086
    peer="$(quoted $4)"
    for ((r = 0; r < rounds; r++)); do
        local first="$mine" second="$peer"
        if ((r % 2)); then first="$peer" second="$mine"; fi
        # The index comes through the environment, as plocate's database comes through -d.
        TARN_INDEX="$index" hyperfine -N --style none --warmup 2 --runs "$runs" \
            --export-json "$work/round.json" "$first" "$second" >/dev/null 2>&1
        python3 - "$work/round.json" "$mine" "$data" "$class" >>"$samples" <<'EOF'
import json, sys
path, mine, data, klass = sys.argv[1:]
for result in json.load(open(path))["results"]:
    side = "tarn" if result["command"] == mine else "peer"
    for t in result["times"]:
        print(f"{data}\t{klass}\t{side}\t{t}")
EOF
    done
    # A 5-entry index is no measure of memory against the file's size.
    [ "$data" = tiny ] || memory "$data" "$class" "$index" "$args"
}

memory_rows="$work/memory.tsv"
: >"$memory_rows"
# The private memory of one tarn search process, against the index file's size.
memory() {
    local data="$1" class="$2" index="$3" args="$4"
    # shellcheck disable=SC2086
    read -r private anonymous file_rss < <(TARN_INDEX="$index" "$bench/exit_memory" "$index" \
        "$tarn" $args 2>/dev/null | tail -1)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$data" "$class" "$private" "$anonymous" "$file_rss" \
        "$(stat -c %s "$index")" >>"$memory_rows"
}

peer() {  # DATA: the peer's database option
    echo "plocate -d $work/$1.db"
}

echo "searching" >&2
for data in system 1m 4m; do
    p="$(peer $data)"
    if [ "$data" = system ]; then
        rare=vorbis common=lib path=lib/python3 glob='*.txt' regex='^lib.*\.so\.[0-9]+$'
    else
        rare=zebra common=report path=9/photo glob='*.txt' regex='^IMG_[0-9]{3}7\.jpg$'
    fi
    pair $data "rare word -c" "-c $rare" "$p -c -i -b $rare"
    pair $data "common word -c" "-c $common" "$p -c -i -b $common"
    pair $data "one letter -c" "-c e" "$p -c -i -b e"
    pair $data "glob -c" "-c $glob" "$p -c -i -b $glob"
    pair $data "regex -c" "-c regex:$regex" "$p -c -i -b --regex $regex"
    pair $data "path word -c" "-c $path" "$p -c -i $path"
    pair $data "first 100 printed" "-n 100 $common" "$p -l 100 -i -b $common"
done
pair 10m "rare word -c, against cat" "-c quokka" "cat $index_10m"
pair tiny "5 entries -c" "-c one" "$(peer tiny) -c -i -b one"

# The save's share of `tarn index` of the 4M tree, as the command reports it.
index_log="$work/index.log"
: >"$index_log"
for ((r = 0; r < rounds; r++)); do
    TARN_INDEX="$work/4m-again.tarn" "$tarn" index "$tree_4m" 2>>"$index_log"
done

echo
echo "cores: $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds of $runs runs;" \
    "medians in ms"
python3 - "$samples" "$memory_rows" "$index_log" <<'EOF'
import re, statistics, sys
samples, memory_rows, index_log = sys.argv[1:]
targets = {"rare word -c": {"system": 1.5, "1m": 1.5, "4m": 3.0}}
times = {}
order = []
for line in open(samples):
    data, klass, side, t = line.rstrip("\n").split("\t")
    key = (data, klass)
    if key not in times:
        times[key] = {"tarn": [], "peer": []}
        order.append(key)
    times[key][side].append(float(t) * 1000)
print("| data | query | tarn | peer | tarn/peer | target | met |")
print("|---|---|---|---|---|---|---|")
for data, klass in order:
    mine = statistics.median(times[(data, klass)]["tarn"])
    peer = statistics.median(times[(data, klass)]["peer"])
    ratio = mine / peer
    if data == "10m":
        target = 0.5
    elif data == "tiny":
        target = 1.3
    else:
        target = targets.get(klass, {}).get(data, 1.2)
    print(f"| {data} | {klass} | {mine:.1f} | {peer:.1f} | {ratio:.2f} | {target} | "
          f"{'yes' if ratio <= target else 'NO'} |")
print()
# Private: every private page but the index file's (the program's own text pages, mapped by
# this process alone, count too); anonymous: the memory the process made.
print("| data | query | private | of which anonymous | index file | private/file | "
      "index pages mapped |")
print("|---|---|---|---|---|---|---|")
for line in open(memory_rows):
    data, klass, private_kb, anonymous_kb, file_rss_kb, size = line.split("\t")
    share = int(private_kb) * 1024 / int(size)
    print(f"| {data} | {klass} | {int(private_kb) / 1024:.1f} MiB | "
          f"{int(anonymous_kb) / 1024:.1f} MiB | {int(size) / 2**20:.0f} MiB | {share:.1%} | "
          f"{int(file_rss_kb) / 1024:.0f} MiB |")
print()
units = {"s": 1000, "ms": 1, "µs": 0.001, "ns": 1e-6}
shares = []
for m in re.finditer(r"saved in ([0-9.]+)(s|ms|µs|ns), total ([0-9.]+)(s|ms|µs|ns)",
                     open(index_log).read()):
    saved = float(m.group(1)) * units[m.group(2)]
    total = float(m.group(3)) * units[m.group(4)]
    shares.append((saved, total))
if shares:
    saved = statistics.median(s for s, _ in shares)
    total = statistics.median(t for _, t in shares)
    print(f"tarn index of the 4M tree: save {saved:.0f} ms of {total:.0f} ms "
          f"({saved / total:.0%}; target at most 20%)")
EOF
