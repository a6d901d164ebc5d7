/*
 * Fills in missing sizes and dates group by group. Each round collects paths under a shared lock,
 * reads the metadata in parallel with no lock held, and stores the results under an exclusive
 * lock, so the slow disk work never blocks other users of the table. A stop request is noticed
 * between groups, after the finished group has been stored.
 */
#include "walk/sizes_and_dates.h"

#include <mutex>
#include <shared_mutex>

#include <oneapi/tbb/parallel_for.h>

#include "base/settings.h"
#include "os/file.h"

namespace tarn {
namespace {

bool qualifies(uint8_t flags) {
    // One comparison tests two things: the fetch bit is set and the dead bit is clear.
    return (flags & (kDead | kToFetch)) == kToFetch;
}

}  // namespace

std::vector<SizeDateWork> collect_sizes_and_dates_group(const Table& table, uint32_t from) {
    std::vector<SizeDateWork> work;
    const uint32_t n = table.size();
    std::string path;
    std::vector<uint32_t> scratch;
    for (uint32_t e = from; e < n && work.size() < kSizesAndDatesGroup; ++e) {
        if (!qualifies(table.flags[e])) continue;
        table.entry_path(e, /*folded=*/false, path, scratch);
        work.push_back(SizeDateWork{e, path});
    }
    return work;
}

SizeDateResult read_sizes_and_dates_part(uint32_t entry, const std::string& path) {
    auto meta = os::file_meta(path, /*follow=*/false);
    if (!meta) return SizeDateResult{0, entry, 0};
    // Folders and links are indexed with size 0, as the walker lists them.
    uint64_t size = meta->is_dir || meta->is_symlink ? 0 : meta->size;
    return SizeDateResult{size, entry, meta->mtime_ns};
}

uint64_t fetch_sizes_and_dates(const SharedIndex& shared, const Settings& settings) {
    if (settings.stopping()) return 0;
    uint32_t scan = 0;
    uint64_t count = 0;
    for (;;) {
        std::vector<SizeDateWork> work;
        {
            std::shared_lock read(shared->mutex);
            work = collect_sizes_and_dates_group(shared->table, scan);
        }
        if (work.empty()) return count;
        const uint32_t last = work.back().entry;

        std::vector<SizeDateResult> results(work.size());
        oneapi::tbb::parallel_for(size_t{0}, work.size(), [&](size_t i) {
            results[i] = read_sizes_and_dates_part(work[i].entry, work[i].path);
        });

        {
            std::unique_lock write(shared->mutex);
            Table& t = shared->table;
            for (const SizeDateResult& r : results) {
                // The table may have changed while no lock was held, so an entry now past the end
                // or no longer marked is passed over.
                if (r.entry >= t.size() || !(t.flags[r.entry] & kToFetch)) continue;
                t.sizes[r.entry] = r.size;
                t.dates[r.entry] = r.date;
                // A failed read arrives as zeros and clears the mark too.
                t.flags[r.entry] &= static_cast<uint8_t>(~kToFetch);
                ++count;
            }
        }
        if (settings.stopping()) return count;
        // If the last entry collected was 25000, the next group starts looking at 25001.
        scan = last + 1;
    }
}

}  // namespace tarn
