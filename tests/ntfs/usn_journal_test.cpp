/*
 * Checks how tarn::read_journal_changes turns a series of change-journal answers into a list of
 * file references, a count and the position to go on from. A FakeJournal holds the appended
 * records and answers each request through the callback handed to the reader, so a test can limit
 * an answer, spoil its bytes or make a call fail. A start taken from next_usn before appending
 * makes the read cover just the new records. The fake's reads counter shows where the reading
 * stopped.
 */
#include "ntfs/usn_journal.h"

#include <gtest/gtest.h>

#include "support/fake_journal.h"

namespace {

using testing_support::FakeJournal;

// Reason bits as the NTFS change journal defines them; one record can carry several, so they are
// combined with |.
constexpr uint32_t kCreate = 0x100, kDataExtend = 0x2, kRenameNew = 0x2000, kClose = 0x80000000;
// A file reference holds the sequence number in its top 16 bits and the record number in the low
// 48: here sequence 3, record 0x40.
constexpr uint64_t kIndexFolder = 0x0003000000000040;

// googletest builds a new fixture for each test, so every test starts with its own journal and a
// read counter that nothing has raised yet.
class Journal : public ::testing::Test {
  protected:
    // Passes the journal's current id, so a read through this helper does not fail for a replaced
    // journal. With the default index_folder no record is left out of the count.
    os::Result<tarn::JournalChanges> read_from(int64_t start,
                                               uint64_t index_folder = tarn::kNoReference) {
        return tarn::read_journal_changes(
            [&](auto request, auto out) { return journal.read(request, out); }, start,
            journal.query().journal_id, buffer, index_folder);
    }

    FakeJournal journal;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(tarn::kJournalBufferBytes, 0);
};

TEST_F(Journal, RequestAsksForEveryReasonWithoutWaiting) {
    const auto r = tarn::read_journal_request(0x1234, 0xabcdef);
    EXPECT_EQ(FakeJournal::get<int64_t>(r.data()), 0x1234);
    EXPECT_EQ(FakeJournal::get<uint32_t>(r.data() + 8), 0xFFFFFFFFu);
    // In the request, offset 12 is the flag for closed files only, 16 to 23 the timeout and 24 to
    // 31 the bytes to wait for. With zeros there, a read at the journal's end returns instead of
    // waiting for new records.
    for (size_t at : {12, 16, 20, 24, 28}) EXPECT_EQ(FakeJournal::get<uint32_t>(r.data() + at), 0u);
    EXPECT_EQ(FakeJournal::get<uint64_t>(r.data() + 32), 0xabcdefu);
    // Lowest and highest record version are both 2, the version whose records carry 64-bit file
    // references.
    EXPECT_EQ(FakeJournal::get<uint16_t>(r.data() + 40), 2u);
    EXPECT_EQ(FakeJournal::get<uint16_t>(r.data() + 42), 2u);
}

TEST_F(Journal, ReferencesComeOnceInFirstSeenOrderWithParentsOfNameChanges) {
    const int64_t start = journal.query().next_usn;
    journal.append(0x10000000000020, 0x5000000000005, kCreate, "new.txt");
    journal.append(0x10000000000020, 0x5000000000005, kDataExtend | kClose, "new.txt");
    journal.append(0x20000000000021, 0x5000000000005, kDataExtend, "written.txt");
    journal.append(0x30000000000022, 0x40000000000023, kRenameNew, "renamed.txt");
    // The index file's own save: replayed, not counted.
    journal.append(0x10000000000030, kIndexFolder, kCreate, "index.tmp");
    auto c = read_from(start, kIndexFolder);
    ASSERT_TRUE(c.has_value()) << c.error().text();
    // Five records give seven references: new.txt and its parent, written.txt, whose parent is
    // already listed, renamed.txt with its new parent, then index.tmp and its folder. The second
    // new.txt record adds nothing.
    EXPECT_EQ(c->references.order(),
              (std::vector<uint64_t>{0x10000000000020, 0x5000000000005, 0x20000000000021,
                                     0x30000000000022, 0x40000000000023, 0x10000000000030,
                                     kIndexFolder}));
    // Of the five records, the one whose parent is kIndexFolder is not counted, yet both its
    // references are in the list above.
    EXPECT_EQ(c->counted, 4u);
    EXPECT_EQ(c->position, journal.query().next_usn);
    EXPECT_EQ(journal.reads, 2);  // the records, then the empty answer at the end
}

TEST_F(Journal, ManyRecordsAreReadInSeveralCallsEachFromTheLastPosition) {
    const int64_t start = journal.query().next_usn;
    // 20,000 different files share parent 5, which is listed once: 20,001 references.
    for (uint64_t i = 0; i < 20000; ++i) journal.append(0x10000000000000 + 16 + i, 5, kCreate);
    // Answers of 7,000, 7,000 and 6,000 records, then an empty one: four reads.
    journal.records_per_answer = 7000;
    auto c = read_from(start);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->references.size(), 20001u);
    EXPECT_EQ(c->counted, 20000u);
    EXPECT_EQ(c->position, journal.query().next_usn);
    EXPECT_EQ(journal.reads, 4);
    // A full 1 MiB buffer ends a call too.
    journal.records_per_answer = SIZE_MAX;
    // The counter runs on between reads, so it is reset. After the 8-byte position a 1 MiB buffer
    // has room for 16,383 records of 64 bytes; the other 3,617 come in the second call and the
    // third is empty.
    journal.reads = 0;
    auto again = read_from(start);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->references.size(), 20001u);
    EXPECT_EQ(journal.reads, 3);  // 20,000 records of 64 bytes are more than 1 MiB
}

TEST_F(Journal, ShortAndMalformedAnswersMoveThePositionAsTheAnswerSays) {
    journal.append(0x10000000000020, 5, kCreate);
    journal.append(0x10000000000021, 5, kCreate);
    const int64_t start = 4096, end = journal.query().next_usn;
    struct Case {
        const char* what;
        // Applied to every answer, also to one that holds no records, so an edit deep in the
        // buffer has to check the size first.
        std::function<void(std::vector<uint8_t>&)> spoil;
        int64_t position;
        size_t references;  // each record names its file and, being a creation, the root
        int reads;
    };
    // The two records make an answer of 136 bytes: the next position in the first 8, then records
    // at 8 and 72. Cut to 67 bytes it has 59 left for a record, one less than the 60 needed. An
    // answer that yields no record ends the reading, but its position is still taken if all 8
    // bytes are there.
    const std::vector<Case> cases = {
        {"fewer than 8 bytes", [](auto& a) { a.resize(5); }, start, 0, 1},
        {"8 bytes: only the next position", [](auto& a) { a.resize(8); }, end, 0, 1},
        {"no room for one record", [](auto& a) { a.resize(67); }, end, 0, 1},
        {"first record shorter than 60 bytes",
         [](auto& a) {
             if (a.size() >= 72) FakeJournal::put<uint32_t>(a.data() + 8, 59);
         },
         end, 0, 1},
        {"second record runs past the answer",
         [](auto& a) {
             // A length of 4096 goes far beyond the 64 bytes left. The first record still counts,
             // giving its file and the root, and the reading goes on to a second, empty answer.
             if (a.size() >= 136) FakeJournal::put<uint32_t>(a.data() + 8 + 64, 4096);
         },
         end, 2, 2},
        {"a position that goes back ends the reading",
         [](auto& a) { FakeJournal::put<int64_t>(a.data(), 8); }, 8, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        journal.spoil = c.spoil;
        // The cases share one journal, so the count has to start again for each.
        journal.reads = 0;
        auto got = read_from(start);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->position, c.position);
        EXPECT_EQ(got->references.size(), c.references);
        EXPECT_EQ(journal.reads, c.reads);
    }
}

TEST_F(Journal, FailedReadsDropWhatWasCollected) {
    const int64_t start = journal.query().next_usn;
    journal.append(0x10000000000020, 5, kCreate);
    journal.trim(journal.query().next_usn);  // overwritten since the saved position
    auto trimmed = read_from(start);
    ASSERT_FALSE(trimmed.has_value());
    EXPECT_EQ(trimmed.error().text(), "the journal entry has been deleted from the journal");

    FakeJournal other;
    other.append(0x10000000000020, 5, kCreate);
    const uint64_t old_id = other.query().journal_id;
    // A new journal id makes the saved one stale, and the read fails even though its start is the
    // first position the journal still has.
    other.replace(old_id + 1);
    auto replaced =
        tarn::read_journal_changes([&](auto request, auto out) { return other.read(request, out); },
                                   other.query().first_usn, old_id, buffer, tarn::kNoReference);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().code, EINVAL);

    // A second call that fails after a first that answered.
    journal = FakeJournal();
    journal.append(0x10000000000020, 5, kCreate);
    // One record per answer forces a second call, which the callback below fails. The record from
    // the first call must not come back as a partial result.
    journal.records_per_answer = 1;
    journal.append(0x10000000000021, 5, kCreate);
    int calls = 0;
    auto broken = tarn::read_journal_changes(
        [&](auto request, auto out) -> os::Result<size_t> {
            if (++calls == 2) return std::unexpected(os::Error::from_errno(EIO));
            return journal.read(request, out);
        },
        4096, journal.query().journal_id, buffer, tarn::kNoReference);
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, EIO);
}

}  // namespace
