// The volume interface under the NTFS reader: positioned reads of the raw volume, the volume's
// NTFS geometry, one FILE record by number and the change-journal query. On Linux a volume is
// the block device or image file behind an NTFS mount; tests use volumes held in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ntfs/little_endian.h"
#include "os/error.h"

namespace tarn {

// The NTFS geometry a volume reports.
struct VolumeData {
    uint64_t total_sectors = 0;
    uint32_t bytes_per_sector = 0;
    uint32_t bytes_per_cluster = 0;
    uint32_t bytes_per_record = 0;      // one FILE record
    int64_t mft_valid_data_length = 0;  // bytes of the $MFT that hold records
    int64_t mft_start_lcn = 0;          // cluster of record 0

    // The volume's length in bytes (saturating).
    uint64_t volume_bytes() const;
};

// A FILE record as the volume answers a request by number.
struct FileRecordAnswer {
    uint64_t reference = 0;  // of the record returned, which may lie below the one asked
    std::vector<uint8_t> record;
};

// The change journal's identity and positions.
struct JournalData {
    uint64_t journal_id = 0;
    int64_t first_usn = 0;
    int64_t next_usn = 0;
};

class Volume {
  public:
    virtual ~Volume() = default;

    // Length of the raw volume in bytes.
    virtual uint64_t size() const = 0;
    // Raw reads must start and end on multiples of this, as a volume handle demands.
    virtual uint32_t sector_size() const = 0;

    // Reads raw bytes at `offset` into `out`: how many were read, 0 past the end. An offset or
    // length that is not a whole number of sectors fails with EINVAL.
    os::Result<size_t> read_at(uint64_t offset, MutableBytes out);

    // The volume's NTFS geometry; nothing when it is not an NTFS volume.
    virtual std::optional<VolumeData> ntfs_volume_data() = 0;
    // The nearest FILE record in use at or below `record`, its fix-ups still in place.
    virtual std::optional<FileRecordAnswer> ntfs_file_record(uint64_t record) = 0;
    // The change journal; fails when the volume keeps none.
    virtual os::Result<JournalData> query_journal() = 0;
    // Reads journal records as the journal read control does: `request` is a
    // READ_USN_JOURNAL_DATA_V1, the answer (the next position, then USN_RECORD_V2 records)
    // goes into `out`; how many bytes were answered. Fails when the volume keeps no journal,
    // as no Linux driver does.
    virtual os::Result<size_t> read_journal(Bytes request, MutableBytes out);

  protected:
    virtual os::Result<size_t> read_raw(uint64_t offset, MutableBytes out) = 0;
};

using VolumeHandle = std::unique_ptr<Volume>;

// Opens the volume of a root; nothing when the root is not a volume the process may read.
using VolumeOpener = std::function<VolumeHandle(std::string_view root)>;

// The volume of a root whose real path is the mount point of a whole NTFS file system whose
// device or image file the process may open read-only; nothing for any other path.
VolumeHandle open_volume(std::string_view root);

// The volume's geometry when it is usable: a cluster of at least 512 bytes and a FILE record
// of 512 to 65,536 bytes.
std::optional<VolumeData> query_volume_data(Volume& volume);

}  // namespace tarn
