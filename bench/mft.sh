#!/usr/bin/env bash
# Times the $MFT scan on a synthetic NTFS volume of 1,000,000 records written by gen_ntfs_image:
# reading and parsing, and building, as the TARN_VERBOSE lines of `tarn index` split them, from a
# cached image; then `tarn index` of its ntfs-3g mount by the $MFT against walking the same mount
# (as a user who may not open the image, so the walk is what tarn falls back to) and walking the
# same tree on ext4; last, the change journal's replay in references per second through the same
# mount (replay_bench). Needs root and /dev/fuse for the mount.
#
#   bench/mft.sh [RECORDS]     (work files under /tmp/tarn-bench-mft, kept for the next run)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages libbenchmark-dev ntfs-3g fuse3 hyperfine util-linux python3

records="${1:-1000000}"
work="${TARN_BENCH_WORK:-/tmp/tarn-bench-mft}"
runs="${TARN_BENCH_RUNS:-10}"
if [ "$(id -u)" -ne 0 ] || [ ! -w /dev/fuse ]; then
    echo "bench/mft.sh needs root and /dev/fuse for the ntfs-3g mount" >&2
    exit 1
fi
mkdir -p "$work"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$root/build" --target tarn gen_ntfs_image replay_bench -j 8 >&2
tarn="$root/build/tarn/tarn"

image="$work/volume-$records.img"
tree="$work/tree-$records"
if [ ! -e "$image.complete" ]; then
    echo "writing the volume and the same tree on ext4 (kept for the next run)" >&2
    rm -rf "$tree" "$image"
    "$root/build/bench/gen_ntfs_image" "$image" "$records" --tree "$tree" >&2
    touch "$image.complete"
fi
# Only root may open the image: a user's tarn walks the mount instead.
chmod 600 "$image"
mnt="$work/mnt"
mkdir -p "$mnt"
mountpoint -q "$mnt" && umount "$mnt"
ntfs-3g -o ro "$image" "$mnt"
trap 'umount "$mnt" 2>/dev/null || true' EXIT

echo "cores: $(nproc)"
cat "$image" >/dev/null  # into the page cache

# The scan's own figures, from the verbose lines of repeated runs.
export TARN_INDEX="$work/root/index.tarn"
for _ in $(seq 1 "$runs"); do
    TARN_VERBOSE=1 "$tarn" index "$mnt" 2>&1 >/dev/null | grep -F ': $MFT ' || true
done >"$work/verbose.txt"
python3 - "$work/verbose.txt" <<'EOF'
import re, statistics, sys
units = {"s": 1.0, "ms": 1e-3, "µs": 1e-6, "ns": 1e-9}
def seconds(text):
    m = re.fullmatch(r"([0-9.]+)(s|ms|µs|ns)", text)
    return float(m.group(1)) * units[m.group(2)]
parse, build, entries = [], [], 0
for line in open(sys.argv[1], encoding="utf-8"):
    m = re.search(r"\$MFT (\d+) MB read and parsed in (\S+), (\d+) entries built in (\S+)$", line.strip())
    if m:
        parse.append(seconds(m.group(2)))
        build.append(seconds(m.group(4)))
        entries = int(m.group(3))
if not parse:
    sys.exit("no $MFT lines: the scan did not run")
p, b = statistics.median(parse), statistics.median(build)
print(f"$MFT scan of {entries} entries, median of {len(parse)} runs:")
print(f"  read and parse: {p * 1e3:.1f} ms = {entries / p / 1e6:.2f} M records/s (target 4)")
print(f"  build:          {b * 1e3:.1f} ms = {entries / b / 1e6:.2f} M entries/s (target 2)")
EOF

# tarn index by the $MFT, by walking the ntfs-3g mount and by walking the tree on ext4. The
# mount is made afresh before each run of the first two, so that neither finds the kernel's
# or ntfs-3g's caches of the mount filled (the image itself stays in the page cache); the
# walk of ext4 runs with warm caches, as does a last walk of the mount for comparison.
nobody_index="$work/nobody"
mkdir -p "$nobody_index"
chown nobody "$nobody_index"
as_nobody="setpriv --reuid=nobody --regid=nogroup --clear-groups env TARN_INDEX=$nobody_index/index.tarn"
remount="umount $mnt && ntfs-3g -o ro $image $mnt"
"$tarn" index "$mnt" 2>&1 | tail -1
$as_nobody "$tarn" index "$mnt" 2>&1 | tail -1
"$tarn" index "$tree" 2>&1 | tail -1
hyperfine --runs "$runs" --prepare "$remount" --export-json "$work/mft.json" \
    -n "tarn index, \$MFT of a fresh ntfs-3g mount" "$tarn index $mnt"
hyperfine --runs "${TARN_BENCH_WALK_RUNS:-3}" --prepare "$remount" --export-json "$work/walk.json" \
    -n "tarn index, walk of a fresh ntfs-3g mount" "$as_nobody $tarn index $mnt"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/warm.json" \
    -n "tarn index, walk of the same tree on ext4" "$tarn index $tree" \
    -n "tarn index, walk of the ntfs-3g mount, caches warm" "$as_nobody $tarn index $mnt"
python3 - "$work/mft.json" "$work/walk.json" "$work/warm.json" <<'EOF'
import json, sys
means = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        means[r["command"]] = r["mean"]
mft = means["tarn index, $MFT of a fresh ntfs-3g mount"]
fuse = means["tarn index, walk of a fresh ntfs-3g mount"]
warm = means["tarn index, walk of the ntfs-3g mount, caches warm"]
ext4 = means["tarn index, walk of the same tree on ext4"]
print(f"tarn index by the $MFT: {mft:.3f} s; walking the fresh ntfs-3g mount {fuse:.2f} s "
      f"({fuse / mft:.1f}x, target 30x), with its caches warm {warm:.2f} s ({warm / mft:.1f}x); "
      f"walking ext4 {ext4:.2f} s ({ext4 / mft:.1f}x)")
EOF

# The replay of journal references, its FILE records read from the image through the mount.
TARN_BENCH_NTFS_ROOT="$mnt" "$root/build/bench/replay_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true
