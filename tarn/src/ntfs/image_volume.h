// Volumes whose NTFS structures are read from their raw bytes, as the Linux kernel offers no
// NTFS controls: the boot sector gives the geometry, record 0 the $MFT's runs and bitmap, and
// a FILE record asked by number is answered, as the Windows call does, with the nearest
// record in use at or below it. MemoryVolume holds its bytes in memory for tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ntfs/mft_layout.h"
#include "ntfs/volume.h"

namespace tarn {

class NtfsImageVolume : public Volume {
  public:
    uint32_t sector_size() const override { return sector_size_; }
    std::optional<VolumeData> ntfs_volume_data() override;
    std::optional<FileRecordAnswer> ntfs_file_record(uint64_t record) override;
    // No Linux driver writes the change journal.
    os::Result<JournalData> query_journal() override;

  protected:
    // Reads the boot sector; subclasses call it once their bytes can be read.
    void read_boot_sector();

  private:
    // The $MFT's runs, bitmap and record count as they are now; false when they cannot be read.
    bool read_layout();
    // Record `number` read through the layout's runs, fix-ups in place.
    std::optional<FileRecordAnswer> read_record(uint64_t number);

    std::optional<VolumeData> boot_;
    uint32_t sector_size_ = 512;
    // Read on the first request, again for a record beyond it and when the bitmap is found
    // out of date.
    std::optional<MftLayout> layout_;
};

class MemoryVolume : public NtfsImageVolume {
  public:
    explicit MemoryVolume(std::shared_ptr<const std::vector<uint8_t>> bytes);

    uint64_t size() const override { return bytes_->size(); }
    os::Result<JournalData> query_journal() override;

    // A read that touches [offset, offset + size) fails with EIO when this says so.
    std::function<bool(uint64_t offset, uint64_t size)> fail_read;
    // The journal the volume answers with; none: not active.
    std::optional<JournalData> journal;

  protected:
    os::Result<size_t> read_raw(uint64_t offset, MutableBytes out) override;

  private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace tarn
