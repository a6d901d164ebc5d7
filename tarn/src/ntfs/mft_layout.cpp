/*
 * Builds the map that turns record numbers into disk positions. Record 0 is found from the boot
 * geometry and gives the first runs; if it has an attribute list, the extension records named
 * there are read through those runs and add to them. The sorted runs and the valid length then fix
 * the record count, which in turn decides how much of the bitmap is read. Sizes and offsets come
 * from disk, so products and sums are checked for overflow and the count is held against the
 * device's size.
 */
#include "ntfs/mft_layout.h"

#include <algorithm>

#include "ntfs/attribute_list.h"
#include "ntfs/fixups.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_attributes.h"
#include "ntfs/volume.h"
#include "ntfs/volume_reads.h"

namespace tarn {
namespace {

// The in-use bitmap from the $MFT's $BITMAP attribute, at most `needed` bytes of it.
std::optional<std::vector<uint8_t>> read_bitmap(Volume& volume, const std::vector<uint8_t>& attr,
                                                uint64_t cluster, uint64_t needed) {
    Bytes a(attr);
    if (a[kAttrNonResident] != 0) {
        // The size is a claim from disk; the cap keeps it from deciding how much is read.
        const uint64_t length = std::min(nonresident_data_size(a), needed);
        return read_nonresident_prefix(volume, decode_data_runs(a), cluster, length);
    }
    // Too short to hold a content length: the empty bitmap makes in_use() answer true for every
    // record.
    if (a.size() < 20) return std::vector<uint8_t>{};
    const uint64_t content_length = load_u32(a.data() + kAttrContentLength);
    const uint64_t content_offset = a.size() >= 22 ? load_u16(a.data() + kAttrContentOffset) : 0;
    if (content_offset + content_length > a.size()) return std::nullopt;
    Bytes content = a.subspan(content_offset, std::min(content_length, needed));
    return std::vector<uint8_t>(content.begin(), content.end());
}

}  // namespace

std::optional<MftLayout> read_mft_layout(Volume& volume, const VolumeData& data) {
    const uint64_t record_bytes = data.bytes_per_record;
    const uint64_t cluster = data.bytes_per_cluster;
    if (data.mft_start_lcn < 0) return std::nullopt;
    uint64_t record0_at;
    if (__builtin_mul_overflow(static_cast<uint64_t>(data.mft_start_lcn), cluster, &record0_at)) {
        return std::nullopt;
    }
    auto record0 = read_volume_range(volume, record0_at, record_bytes);
    if (!record0 || !apply_fixups(*record0)) return std::nullopt;

    MftLayout layout;
    std::optional<std::pair<uint32_t, uint32_t>> list_span;
    std::optional<std::vector<uint8_t>> bitmap_attr;
    scan_mft_self_record(*record0, layout.runs, list_span, bitmap_attr);

    if (list_span) {
        Bytes attr =
            Bytes(*record0).subspan(list_span->first, list_span->second - list_span->first);
        auto list = attribute_list_bytes(volume, attr, cluster);
        if (!list) return std::nullopt;
        // Data records come before bitmap records, so the runs are as complete as they can be when
        // the latter are looked up.
        std::vector<uint64_t> records = list_attribute_list_records(*list, 0, kAttrData);
        std::vector<uint64_t> more = list_attribute_list_records(*list, 0, kAttrBitmap);
        records.insert(records.end(), more.begin(), more.end());
        std::vector<uint8_t> extension(record_bytes);
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0 && records[i] == records[i - 1]) continue;
            uint64_t at;
            if (__builtin_mul_overflow(records[i], record_bytes, &at)) continue;
            // Reads through the runs gathered so far, which earlier turns of this loop may have
            // extended. A record that cannot be read is skipped and does not fail the layout.
            if (!read_through_runs(volume, layout.runs, cluster, at, extension,
                                   RunReadRules{.sparse_fails = true})) {
                continue;
            }
            if (!apply_fixups(extension)) continue;
            // Only an extension record of record 0 may add to the $MFT's runs.
            const uint64_t base = load_u64(extension.data() + kRecordBaseReference);
            // A zero reference marks a base record, not an extension of record 0, whose reference
            // is nonzero through its sequence number.
            if (base == 0 || reference_record(base) != 0) continue;
            std::optional<std::pair<uint32_t, uint32_t>> ignored;
            scan_mft_self_record(extension, layout.runs, ignored, bitmap_attr);
        }
    }
    sort_runs_by_vcn(layout.runs);
    if (layout.runs.empty()) return std::nullopt;

    uint64_t highest = 0;
    for (const DataRun& run : layout.runs) {
        uint64_t end_cluster, end_byte;
        if (__builtin_add_overflow(run.vcn, run.clusters, &end_cluster) ||
            __builtin_mul_overflow(end_cluster, cluster, &end_byte)) {
            return std::nullopt;
        }
        highest = std::max(highest, end_byte);
    }
    // A zero or negative length gives a record count of 0, not a failure; callers must cope with
    // an empty layout.
    const uint64_t valid =
        data.mft_valid_data_length > 0 ? static_cast<uint64_t>(data.mft_valid_data_length) : 0;
    // The smaller bound wins: runs ending at 8 MiB with 6 MiB valid give 6144 records of 1024
    // bytes.
    layout.record_count = std::min(highest, valid) / record_bytes;
    // The boot sector's claim of the volume's size is disk data too: the device bounds it.
    const uint64_t volume_bytes = std::min(data.volume_bytes(), volume.size());
    // The upper limit lets the scan keep record numbers in 32 bits.
    if (layout.record_count > volume_bytes / record_bytes ||
        layout.record_count >= (uint64_t{1} << 32)) {
        return std::nullopt;
    }
    if (bitmap_attr) {
        // Read for every record the $MFT's valid length holds, so that records in use beyond
        // damaged runs show; a bitmap whose runs hold less is read as far as the record count
        // needs.
        const uint64_t needed = (layout.record_count + 7) / 8;
        const uint64_t whole =
            std::max(needed, (std::min(valid, volume_bytes) / record_bytes + 7) / 8);
        layout.bitmap = read_bitmap(volume, *bitmap_attr, cluster, whole);
        // The longer read may fail only in the part past the record count, so the shorter one is
        // tried before the bitmap is given up.
        if (!layout.bitmap && whole > needed) {
            layout.bitmap = read_bitmap(volume, *bitmap_attr, cluster, needed);
        }
    }
    return layout;
}

}  // namespace tarn
