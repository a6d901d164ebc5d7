/*
 * Reads a volume's change journal from a given position and collects the file references it names.
 * read_journal_changes loops: it builds a request, has the caller's reader fill the buffer, and
 * passes the filled part to walk_journal_answer, which adds to the same JournalChanges in every
 * round. An answer is an 8-byte next position followed by records of varying length. That next
 * position becomes the start of the following request, until an answer brings no whole record or
 * no progress.
 */
#include "volume/usn_journal.h"

#include <algorithm>
#include <cstring>

namespace tarn {
namespace {

// Copies the bytes because a position in a byte buffer need not be aligned for T.
template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

std::array<uint8_t, kReadJournalRequestBytes> read_journal_request(int64_t start_usn,
                                                                   uint64_t journal_id) {
    std::array<uint8_t, kReadJournalRequestBytes> r{};
    store<int64_t>(r.data() + 0, start_usn);
    store<uint32_t>(r.data() + 8, 0xFFFFFFFF);  // ReasonMask
    store<uint32_t>(r.data() + 12, 0);          // ReturnOnlyOnClose
    store<uint64_t>(r.data() + 16, 0);          // Timeout
    store<uint64_t>(r.data() + 24, 0);          // BytesToWaitFor
    store<uint64_t>(r.data() + 32, journal_id);
    store<uint16_t>(r.data() + 40, 2);  // MinMajorVersion
    store<uint16_t>(r.data() + 42, 2);  // MaxMajorVersion
    return r;
}

AnswerWalk walk_journal_answer(std::span<const uint8_t> answer, uint64_t index_folder_reference,
                               JournalChanges& changes) {
    AnswerWalk walk;
    // Without the 8 bytes of the position there is nothing to load, and size - pos below would
    // wrap around.
    if (answer.size() < 8) return walk;
    walk.next = load<int64_t>(answer.data());
    size_t pos = 8;
    while (answer.size() - pos >= kUsnRecordMinBytes) {
        const uint8_t* r = answer.data() + pos;
        const uint32_t length = load<uint32_t>(r);
        // A length of 0 would never move pos, and one beyond the rest would read past the answer:
        // with 100 bytes left, a record claiming 104 ends the walk, and the records before it stay
        // counted.
        if (length < kUsnRecordMinBytes || length > answer.size() - pos) break;
        const uint64_t file = load<uint64_t>(r + 8);
        const uint64_t parent = load<uint64_t>(r + 16);
        const uint32_t reason = load<uint32_t>(r + 40);
        changes.references.add(file);
        if (reason & kReasonsNamingParent) changes.references.add(parent);
        // A change directly inside the index folder still adds its reference but does not raise
        // the count.
        if (parent != index_folder_reference) ++changes.counted;
        if (pos == 8) walk.first_taken = true;
        pos += length;
    }
    return walk;
}

os::Result<JournalChanges> read_journal_changes(const JournalReader& read, int64_t start,
                                                uint64_t journal_id, std::span<uint8_t> buffer,
                                                uint64_t index_folder_reference) {
    JournalChanges changes;
    for (;;) {
        const auto request = read_journal_request(start, journal_id);
        auto answered = read(request, buffer);
        if (!answered) return std::unexpected(answered.error());
        // An answer cannot be longer than the buffer it was written into.
        const size_t n = std::min(*answered, buffer.size());
        // No position came back, so the next read has to begin where this one did.
        if (n < 8) {
            changes.position = start;
            return changes;
        }
        if (n < 8 + kUsnRecordMinBytes) {
            changes.position = load<int64_t>(buffer.data());
            return changes;
        }
        const AnswerWalk walk =
            walk_journal_answer(buffer.first(n), index_folder_reference, changes);
        // A position that does not move forward has nothing newer behind it; reading on from a
        // position that went back would loop for ever on a malformed journal.
        if (!walk.first_taken || walk.next <= start) {
            // From start 1000, an answer with records and next 1400 leads to another round; a bare
            // 1400 then ends the loop above with position 1400.
            changes.position = walk.next;
            return changes;
        }
        start = walk.next;
    }
}

}  // namespace tarn
