// An NTFS volume held in memory whose change journal is a FakeJournal. Its handles read the
// drive's bytes as they are at each read, like a live volume; a test can unplug the drive, after
// which every call on a handle opened before fails for good and no handle opens until it is
// plugged in again.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "ntfs/image_volume.h"
#include "support/fake_journal.h"

namespace testing_support {

struct ScriptedDrive {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    FakeJournal journal;
    bool away = false;
    int generation = 0;

    void unplug() {
        away = true;
        ++generation;
    }
    void plug_in() { away = false; }
};

class ScriptedVolume : public tarn::MemoryVolume {
  public:
    explicit ScriptedVolume(std::shared_ptr<ScriptedDrive> drive)
        : MemoryVolume(drive->bytes), drive_(std::move(drive)), generation_(drive_->generation) {}

    uint64_t size() const override { return drive_->bytes->size(); }
    os::Result<tarn::JournalData> query_journal() override {
        if (stale()) return std::unexpected(os::Error::from_errno(ENODEV));
        const FakeJournal::Query q = drive_->journal.query();
        return tarn::JournalData{q.journal_id, q.first_usn, q.next_usn};
    }
    os::Result<size_t> read_journal(tarn::Bytes request, tarn::MutableBytes out) override {
        if (stale()) return std::unexpected(os::Error::from_errno(ENODEV));
        return drive_->journal.read(request, out);
    }

  protected:
    os::Result<size_t> read_raw(uint64_t offset, tarn::MutableBytes out) override {
        if (stale()) return std::unexpected(os::Error::from_errno(ENODEV));
        const std::vector<uint8_t>& bytes = *drive_->bytes;
        if (offset >= bytes.size()) return size_t{0};
        const size_t n = std::min<uint64_t>(out.size(), bytes.size() - offset);
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    }

  private:
    bool stale() const { return drive_->away || drive_->generation != generation_; }

    std::shared_ptr<ScriptedDrive> drive_;
    int generation_;
};

// Opens the drive for every root, unless it is unplugged.
inline tarn::VolumeOpener scripted_opener(std::shared_ptr<ScriptedDrive> drive) {
    return [drive](std::string_view) -> tarn::VolumeHandle {
        if (drive->away) return nullptr;
        return std::make_unique<ScriptedVolume>(drive);
    };
}

}  // namespace testing_support
