// The plan of an $MFT read: stretches of records in use, free gaps of 1 MiB or more left out,
// pieces of at most 16 MiB.
#include <gtest/gtest.h>

#include "ntfs/mft_layout.h"
#include "ntfs/mft_plan.h"

namespace {

using Plan = std::vector<tarn::MftPieceRange>;

// Ranges are half-open, and without them the layout has no bitmap at all, which differs from a
// bitmap of zeros. Record r is bit r % 8 of byte r / 8, lowest bit first: record 10 is bit 2 of
// byte 1.
tarn::MftLayout layout_with(uint64_t count,
                            std::optional<std::vector<std::pair<uint64_t, uint64_t>>> used) {
    tarn::MftLayout layout;
    layout.record_count = count;
    if (used) {
        layout.bitmap = std::vector<uint8_t>((count + 7) / 8, 0);
        for (auto [first, end] : *used) {
            for (uint64_t r = first; r < end; ++r) (*layout.bitmap)[r / 8] |= 1 << (r % 8);
        }
    }
    return layout;
}

TEST(MftPlan, CasesByBitmap) {
    struct Case {
        const char* what;
        tarn::MftLayout layout;
        uint64_t record_bytes;
        Plan plan;
    };
    // With 1 KiB records a gap of 1 MiB is 1,024 records and a piece holds at most 16,384. From 10
    // to 1034 is 1,024 free records, so the plan splits; from 1035 to 2058 is 1,023, so they are
    // read along. Pieces are counted from the start of their stretch, not from multiples of
    // 16,384: the one starting at 5 ends at 16389.
    Case cases[] = {
        {"no bitmap: everything, in 16 MiB pieces",
         layout_with(40000, std::nullopt),
         1024,
         {{0, 16384}, {16384, 32768}, {32768, 40000}}},
        {"a short free gap is read along",
         layout_with(1000, {{{0, 100}, {151, 1000}}}),
         1024,
         {{0, 1000}}},
        {"a free run of 2,000 records splits the plan",
         layout_with(5000, {{{0, 100}, {2100, 5000}}}),
         1024,
         {{0, 100}, {2100, 5000}}},
        {"a gap of exactly 1 MiB splits, one record less is bridged",
         layout_with(5000, {{{0, 10}, {1034, 1035}, {2058, 2059}}}),
         1024,
         {{0, 10}, {1034, 2059}}},
        {"free records at both ends are left out",
         layout_with(100, {{{20, 30}}}),
         1024,
         {{20, 30}}},
        {"nothing in use", layout_with(100, {{}}), 4096, {}},
        {"a stretch of 40,000 records",
         layout_with(50000, {{{5, 40005}}}),
         1024,
         {{5, 16389}, {16389, 32773}, {32773, 40005}}},
        {"4 KiB records: 4,096 records per piece, 256 per gap",
         layout_with(9000, {{{0, 9000}}}),
         4096,
         {{0, 4096}, {4096, 8192}, {8192, 9000}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tarn::plan_mft_pieces(c.layout, c.record_bytes), c.plan) << c.what;
    }
}

TEST(MftPlan, RecordsBeyondTheBitmapCountAsInUse) {
    tarn::MftLayout layout = layout_with(64, {{{0, 3}}});
    // Raised after the bitmap was built for 64 records, so records 64 to 2999 have no bit. The
    // free records 3 to 63 are a gap of only 61, which is bridged, and one piece results.
    layout.record_count = 3000;
    EXPECT_EQ(tarn::plan_mft_pieces(layout, 1024), (Plan{{0, 3000}}));
}

}  // namespace
