#!/usr/bin/env bash
# The change journal's replay in references per second on a volume of 1,000,000 records
# written by gen_ntfs_image and mounted read-only through ntfs-3g (the records are read from the
# image, as the change tracker reads a volume). Needs root and /dev/fuse for the mount.
#
#   bench/replay.sh [RECORDS]     (work files under /tmp/tarn-bench-mft, kept for the next run)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
. "$root/tools/deps.sh"
# shellcheck disable=SC2086
tarn_install_missing $tarn_build_packages libbenchmark-dev ntfs-3g fuse3 util-linux

records="${1:-1000000}"
work="${TARN_BENCH_WORK:-/tmp/tarn-bench-mft}"
if [ "$(id -u)" -ne 0 ] || [ ! -w /dev/fuse ]; then
    echo "bench/replay.sh needs root and /dev/fuse for the ntfs-3g mount" >&2
    exit 1
fi
mkdir -p "$work"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARN_BENCH=ON >&2
cmake --build "$root/build" --target replay_bench gen_ntfs_image -j 8 >&2
image="$work/volume-$records.img"
if [ ! -e "$image.complete" ]; then
    echo "writing the volume (kept for the next run)" >&2
    rm -f "$image"
    "$root/build/bench/gen_ntfs_image" "$image" "$records" >&2
    touch "$image.complete"
fi
mnt="$work/replay-mnt"
mkdir -p "$mnt"
mountpoint -q "$mnt" && umount "$mnt"
ntfs-3g -o ro "$image" "$mnt"
trap 'umount "$mnt" 2>/dev/null || true' EXIT
echo "cores: $(nproc)"
cat "$image" >/dev/null  # into the page cache
TARN_BENCH_NTFS_ROOT="$mnt" "$root/build/bench/replay_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true
