// Reading the change journal as the change tracker does: the READ_USN_JOURNAL_DATA_V1 request,
// the walk over an answer of USN_RECORD_V2 records, and the repeated reads from one position
// until the journal has nothing newer, collecting the file references the records name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "ntfs/little_endian.h"
#include "os/error.h"
#include "os/random.h"

namespace tarn {

inline constexpr size_t kJournalBufferBytes = 1048576;
inline constexpr size_t kReadJournalRequestBytes = 48;
inline constexpr uint32_t kUsnRecordMinBytes = 60;
// File create, file delete, rename (old and new name) and hard-link change: the record's
// parent folder changed too.
inline constexpr uint32_t kReasonsNamingParent = 0x13300;
// The index folder reference when there is none.
inline constexpr uint64_t kNoReference = ~uint64_t{0};

// READ_USN_JOURNAL_DATA_V1 from `start_usn`: every reason, never waiting, major version 2.
std::array<uint8_t, kReadJournalRequestBytes> read_journal_request(int64_t start_usn,
                                                                   uint64_t journal_id);

// The file references one pass collected, each once, in the order first seen.
class ChangedReferences {
  public:
    void add(uint64_t reference) {
        if (seen_.insert(reference).second) order_.push_back(reference);
    }
    const std::vector<uint64_t>& order() const { return order_; }
    size_t size() const { return order_.size(); }

  private:
    std::unordered_set<uint64_t, os::SeededHash> seen_;
    std::vector<uint64_t> order_;
};

struct JournalChanges {
    ChangedReferences references;
    uint64_t counted = 0;  // records whose parent is not the index folder
    int64_t position = 0;  // where the next pass starts
};

// The journal read control: the request's bytes in, the answer into `out`; how many bytes
// were answered, or the error.
using JournalReader = std::function<os::Result<size_t>(Bytes request, MutableBytes out)>;

// What one answer of `answered` bytes held: its records go into `changes`; the result is the
// answer's next position and whether the record at byte 8 was taken. Answers shorter than 68
// bytes are for the caller to judge.
struct AnswerWalk {
    int64_t next = 0;
    bool first_taken = false;
};
AnswerWalk walk_journal_answer(Bytes answer, uint64_t index_folder_reference,
                               JournalChanges& changes);

// Reads from `start` until the journal has nothing newer. A failed read drops what was read.
os::Result<JournalChanges> read_journal_changes(const JournalReader& read, int64_t start,
                                                uint64_t journal_id, MutableBytes buffer,
                                                uint64_t index_folder_reference);

}  // namespace tarn
