#include "ntfs/image_volume.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ntfs/attribute_walk.h"
#include "ntfs/boot_sector.h"
#include "ntfs/fixups.h"
#include "ntfs/volume_reads.h"

namespace tarn {
namespace {

// The initialized size of the unnamed $DATA of the $MFT's record 0: the bytes that hold
// records.
int64_t mft_valid_length(Volume& volume, const VolumeData& data) {
    uint64_t at;
    if (__builtin_mul_overflow(static_cast<uint64_t>(data.mft_start_lcn),
                               uint64_t{data.bytes_per_cluster}, &at)) {
        return 0;
    }
    auto record = read_volume_range(volume, at, data.bytes_per_record);
    if (!record || !apply_fixups(*record)) return 0;
    int64_t valid = 0;
    for_each_attribute(*record, [&](uint32_t type, Bytes attr, uint32_t) {
        if (type == kAttrData && !attribute_is_resident(attr) && attribute_is_unnamed(attr) &&
            attr.size() >= 64 && attribute_lowest_vcn(attr) == 0) {
            valid = static_cast<int64_t>(load_u64(attr.data() + kAttrInitializedSize));
        }
    });
    return valid;
}

bool record_in_use(const std::vector<uint8_t>& record) {
    return record.size() >= kRecordHeaderBytes && load_u32(record.data()) == kFileMagic &&
           (load_u16(record.data() + kRecordFlags) & kRecordInUse);
}

}  // namespace

void NtfsImageVolume::read_boot_sector() {
    uint8_t sector[kBootSectorBytes];
    auto n = read_raw(0, MutableBytes(sector, sizeof sector));
    if (!n || *n != sizeof sector) return;
    boot_ = parse_boot_sector(Bytes(sector, sizeof sector));
    if (boot_) sector_size_ = boot_->bytes_per_sector;
}

std::optional<VolumeData> NtfsImageVolume::ntfs_volume_data() {
    if (!boot_) return std::nullopt;
    VolumeData data = *boot_;
    if (data.bytes_per_record >= 512 && data.bytes_per_record <= 65536) {
        data.mft_valid_data_length = mft_valid_length(*this, data);
    }
    return data;
}

std::optional<FileRecordAnswer> NtfsImageVolume::ntfs_file_record(uint64_t record) {
    if ((!layout_ || record >= layout_->record_count) && !read_layout()) return std::nullopt;
    // A record in use is answered from its own header: the volume as it is now, in one read.
    const uint64_t asked = std::min(record, layout_->record_count - 1);
    std::optional<FileRecordAnswer> answer = read_record(asked);
    if (answer && record_in_use(answer->record)) return answer;
    // Otherwise the nearest record in use at or below it, by the bitmap. A bitmap that marks
    // in use a record whose header says it is not was read before the volume changed: it is
    // read again, at most once a request (a pass over many deleted files reads it once).
    bool fresh = false;
    for (uint64_t k = asked + 1; k-- > 0;) {
        if (!layout_->in_use(k)) continue;
        std::optional<FileRecordAnswer> found =
            k == asked && !fresh ? std::move(answer) : read_record(k);
        if (fresh || (found && record_in_use(found->record))) return found;
        if (!read_layout()) return std::nullopt;
        fresh = true;
        k = std::min(asked, layout_->record_count - 1) + 1;
    }
    return std::nullopt;
}

bool NtfsImageVolume::read_layout() {
    std::optional<VolumeData> data = query_volume_data(*this);
    layout_ = data ? read_mft_layout(*this, *data) : std::nullopt;
    if (layout_ && layout_->record_count == 0) layout_.reset();
    return layout_.has_value();
}

std::optional<FileRecordAnswer> NtfsImageVolume::read_record(uint64_t number) {
    // The layout is only read once the boot sector's geometry passed the checks.
    const uint64_t record_bytes = boot_->bytes_per_record;
    FileRecordAnswer answer;
    answer.record.resize(record_bytes);
    if (!read_through_runs(*this, layout_->runs, boot_->bytes_per_cluster, number * record_bytes,
                           answer.record, RunReadRules{.sparse_fails = true})) {
        return std::nullopt;
    }
    const uint8_t* r = answer.record.data();
    const uint16_t sequence = load_u32(r) == kFileMagic ? load_u16(r + kRecordSequence) : 0;
    answer.reference = make_reference(number, sequence);
    return answer;
}

os::Result<JournalData> NtfsImageVolume::query_journal() {
    return std::unexpected(os::Error::invalid_data("the volume has no active change journal"));
}

MemoryVolume::MemoryVolume(std::shared_ptr<const std::vector<uint8_t>> bytes)
    : bytes_(std::move(bytes)) {
    read_boot_sector();
}

os::Result<JournalData> MemoryVolume::query_journal() {
    if (journal) return *journal;
    return NtfsImageVolume::query_journal();
}

os::Result<size_t> MemoryVolume::read_raw(uint64_t offset, MutableBytes out) {
    if (fail_read && fail_read(offset, out.size())) {
        return std::unexpected(os::Error::from_errno(EIO));
    }
    if (offset >= bytes_->size()) return size_t{0};
    const size_t n = std::min<uint64_t>(out.size(), bytes_->size() - offset);
    std::memcpy(out.data(), bytes_->data() + offset, n);
    return n;
}

}  // namespace tarn
