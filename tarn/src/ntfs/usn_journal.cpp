/*
 * Follows the change journal from a start position until nothing newer comes back. Each round
 * builds a request, passes it to the caller's reader and walks the answer, whose leading position
 * becomes the next start. All rounds add to one JournalChanges, so a reference seen in several
 * answers is kept once.
 */
#include "ntfs/usn_journal.h"

#include <algorithm>

#include "ntfs/little_endian.h"

namespace tarn {

std::array<uint8_t, kReadJournalRequestBytes> read_journal_request(int64_t start_usn,
                                                                   uint64_t journal_id) {
    std::array<uint8_t, kReadJournalRequestBytes> r{};
    store_u64(r.data() + 0, static_cast<uint64_t>(start_usn));
    store_u32(r.data() + 8, 0xFFFFFFFF);  // ReasonMask
    store_u32(r.data() + 12, 0);          // ReturnOnlyOnClose
    store_u64(r.data() + 16, 0);          // Timeout
    store_u64(r.data() + 24, 0);          // BytesToWaitFor
    store_u64(r.data() + 32, journal_id);
    store_u16(r.data() + 40, 2);  // MinMajorVersion
    store_u16(r.data() + 42, 2);  // MaxMajorVersion
    return r;
}

AnswerWalk walk_journal_answer(Bytes answer, uint64_t index_folder_reference,
                               JournalChanges& changes) {
    AnswerWalk walk;
    if (answer.size() < 8) return walk;
    walk.next = static_cast<int64_t>(load_u64(answer.data()));
    size_t pos = 8;
    // The subtraction cannot wrap: pos starts at 8 in an answer of at least 8 bytes and advances
    // only by lengths that fit.
    while (answer.size() - pos >= kUsnRecordMinBytes) {
        const uint8_t* r = answer.data() + pos;
        const uint32_t length = load_u32(r);
        // Also stops a zero length, which would never advance. In a 200-byte answer, a first
        // record of 96 bytes leaves 96, so a second claiming 100 ends the walk.
        if (length < kUsnRecordMinBytes || length > answer.size() - pos) break;
        const uint64_t file = load_u64(r + 8);
        const uint64_t parent = load_u64(r + 16);
        const uint32_t reason = load_u32(r + 40);
        changes.references.add(file);
        if (reason & kReasonsNamingParent) changes.references.add(parent);
        // Changes inside the index folder still add their references; they are only left out of
        // the count.
        if (parent != index_folder_reference) ++changes.counted;
        if (pos == 8) walk.first_taken = true;
        pos += length;
    }
    return walk;
}

os::Result<JournalChanges> read_journal_changes(const JournalReader& read, int64_t start,
                                                uint64_t journal_id, MutableBytes buffer,
                                                uint64_t index_folder_reference) {
    JournalChanges changes;
    for (;;) {
        const auto request = read_journal_request(start, journal_id);
        auto answered = read(request, buffer);
        if (!answered) return std::unexpected(answered.error());
        // An answer cannot be longer than the buffer it was written into.
        const size_t n = std::min(*answered, buffer.size());
        // Without even a position in the answer, the pass ends where this round began, keeping
        // what earlier rounds collected.
        if (n < 8) {
            changes.position = start;
            return changes;
        }
        // From 8 to 67 bytes there is a position but no room for a record.
        if (n < 8 + kUsnRecordMinBytes) {
            changes.position = static_cast<int64_t>(load_u64(buffer.data()));
            return changes;
        }
        const AnswerWalk walk =
            walk_journal_answer(buffer.first(n), index_folder_reference, changes);
        // A position that does not move forward has nothing newer behind it; reading on from a
        // position that went back would loop for ever on a malformed journal.
        if (!walk.first_taken || walk.next <= start) {
            changes.position = walk.next;
            return changes;
        }
        start = walk.next;
    }
}

}  // namespace tarn
