#include "track/folder_date_recheck.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/tbb/parallel_for.h>

#include "os/file.h"
#include "os/process.h"
#include "table/root_identities.h"
#include "walk/list_folder.h"
#include "walk/walk_tree.h"

namespace tarn {
namespace {

// Entries looked at per parallel task while collecting the folders to compare.
constexpr uint32_t kCollectChunk = 16384;

bool is_live_folder(const Table& t, uint32_t e) {
    return (t.flags[e] & (kFolder | kDead)) == kFolder;
}

// The record of a root entry, nullptr when none names it.
const RootRecord* record_of(const Table& t, uint32_t root) {
    for (const RootRecord& r : t.root_records) {
        if (r.root_entry == root) return &r;
    }
    return nullptr;
}

// Every live folder under `root` whose path the skip set does not hold (the root always), in
// entry order.
std::vector<DatedFolder> folders_to_compare(const Table& t, uint32_t root) {
    const std::string root_path = t.entry_path(root);
    const uint32_t n = t.size();
    const uint32_t chunks = (n + kCollectChunk - 1) / kCollectChunk;
    std::vector<std::vector<DatedFolder>> found(chunks);
    oneapi::tbb::parallel_for(uint32_t{0}, chunks, [&](uint32_t c) {
        std::string path;
        std::vector<uint32_t> scratch;
        const uint32_t end = std::min(n, (c + 1) * kCollectChunk);
        for (uint32_t e = c * kCollectChunk; e < end; ++e) {
            if (!is_live_folder(t, e)) continue;
            uint32_t top = e;
            for (uint32_t steps = 0; t.parents[top] != kNoEntry; ++steps) {
                if (steps > n) os::fail_invariant("cycle in entry parents");
                top = t.parents[top];
            }
            if (top != root) continue;
            t.entry_path(e, /*folded=*/false, path, scratch);
            if (path != root_path && !t.skip_set.empty() && t.skip_set.contains(path)) continue;
            found[c].push_back(DatedFolder{path, e, t.dates[e]});
        }
    });
    std::vector<DatedFolder> all;
    size_t total = 0;
    for (const auto& f : found) total += f.size();
    all.reserve(total);
    for (auto& f : found) std::move(f.begin(), f.end(), std::back_inserter(all));
    return all;
}

// Merges a folder's new listing into its children by name: a child whose name and kind match
// keeps its number and gets the listed size (and date, for a file); the others die with their
// subtrees; names new to the folder become entries, the folders among them go to `new_folders`.
void merge_listing(Table& t, uint32_t folder, const FolderListing& listing,
                   std::vector<uint32_t>& new_folders) {
    t.dates[folder] = listing.date;
    const WalkBatch& b = listing.entries;
    std::vector<std::string_view> names(b.size());
    size_t pos = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        size_t zero = b.names.find('\0', pos);
        if (zero == std::string::npos) os::fail_invariant("listing name without its 0 byte");
        names[i] = std::string_view(b.names).substr(pos, zero - pos);
        pos = zero + 1;
    }
    std::unordered_map<std::string_view, uint32_t, os::SeededHash> position;
    position.reserve(b.size());
    for (uint32_t i = 0; i < b.size(); ++i) position[names[i]] = i;  // a later name wins
    std::vector<uint8_t> marked(b.size(), 0);

    std::vector<uint32_t> removed;
    if (auto it = t.children->find(folder); it != t.children->end()) {
        std::vector<uint32_t>& list = it->second;
        std::vector<uint32_t> kept;
        kept.reserve(list.size());
        for (uint32_t c : list) {
            auto found = t.is_dead(c) ? position.end() : position.find(t.name(c));
            if (found != position.end() && (t.flags[c] & kFolder) == b.flags[found->second]) {
                const uint32_t i = found->second;
                marked[i] = 1;
                t.flags[c] &= static_cast<uint8_t>(~kToFetch);
                t.sizes[c] = b.sizes[i];
                // A sub-folder's date changes only when it is listed itself.
                if (!(t.flags[c] & kFolder)) t.dates[c] = b.dates[i];
                kept.push_back(c);
            } else {
                removed.push_back(c);
            }
        }
        if (!removed.empty()) list = std::move(kept);
    }
    for (uint32_t c : removed) t.mark_dead_subtree(c);

    for (uint32_t i = 0; i < b.size(); ++i) {
        if (marked[i]) continue;
        const uint32_t n = t.push_entry(folder, names[i], b.flags[i], b.sizes[i], b.dates[i]);
        (*t.children)[folder].push_back(n);
        if (b.flags[i] == kFolder) new_folders.push_back(n);
    }
}

}  // namespace

FolderListing list_folder_again(const FolderToRead& folder, const PathSet& drive_roots) {
    FolderListing listing;
    auto meta = os::file_meta(folder.path, /*follow=*/false);
    if (!meta) {
        listing.kind =
            meta.error().not_found() ? FolderListing::Kind::missing : FolderListing::Kind::failed;
        return listing;
    }
    // A folder that became a file or a link, or that another file system now covers, is gone
    // from this root; a drive root is itself the root of a mount.
    if (!meta->is_dir || (meta->mount_root && !folder.is_root)) {
        listing.kind = FolderListing::Kind::missing;
        return listing;
    }
    if (!list_folder(folder.path, listing.entries, drive_roots)) {
        listing.entries = WalkBatch{};
        listing.kind = FolderListing::Kind::failed;
        return listing;
    }
    listing.kind = FolderListing::Kind::listed;
    listing.date = meta->mtime_ns;
    return listing;
}

RecheckCounts recheck_folder_dates(const SharedIndex& shared, uint32_t root,
                                   DrivePresence& presence, std::string_view uncounted_folder) {
    // 1. The folders to compare.
    std::vector<DatedFolder> dated;
    std::string root_path, file_system;
    RootIdentity recorded;
    PathSet drive_roots;
    {
        std::shared_lock read(shared->mutex);
        const Table& t = shared->table;
        t.check_entry(root);
        root_path = t.entry_path(root);
        if (const RootRecord* r = record_of(t, root)) {
            file_system = r->file_system;
            recorded = r->identity;
        }
        drive_roots = drive_root_paths(t);
        dated = folders_to_compare(t, root);
    }
    RecheckCounts counts{dated.size(), 0};
    // An unmounted disk leaves a folder that looks empty: nothing under it may be judged.
    std::optional<RootIdentity> identity = presence.find(root_path, file_system, recorded);
    if (!identity) return RecheckCounts{counts.compared, 0, true};
    if (identity->known() && *identity != recorded) {
        // First sight of a root saved without its identity, or the disk under a new device name.
        std::unique_lock write(shared->mutex);
        for (RootRecord& r : shared->table.root_records) {
            if (r.root_entry == root) r.identity = *identity;
        }
    }

    // 2. Comparing, without a lock.
    std::vector<uint8_t> changed(dated.size(), 0);
    oneapi::tbb::parallel_for(size_t{0}, dated.size(), [&](size_t i) {
        auto meta = os::file_meta(dated[i].path, /*follow=*/false);
        changed[i] = !meta || meta->mtime_ns != dated[i].date;
    });

    // 3. The folders to list again.
    std::vector<FolderToRead> to_read;
    PathSet skip;
    {
        std::shared_lock read(shared->mutex);
        const Table& t = shared->table;
        for (size_t i = 0; i < dated.size(); ++i) {
            if (!changed[i]) continue;
            const uint32_t e = dated[i].entry;
            if (!is_live_folder(t, e)) continue;
            const bool is_root = t.parents[e] == kNoEntry;
            if (!is_root && t.skip_set.contains(dated[i].path)) continue;
            to_read.push_back(FolderToRead{std::move(dated[i].path), e, is_root});
        }
        skip = t.skip_set;
    }
    dated = {};
    counts.listed_again = static_cast<uint64_t>(
        std::count_if(to_read.begin(), to_read.end(), [&](const FolderToRead& f) {
            return uncounted_folder.empty() || f.path != uncounted_folder;
        }));
    if (to_read.empty()) return counts;

    // 4. Listing, without a lock.
    std::vector<FolderListing> listings(to_read.size());
    oneapi::tbb::parallel_for(size_t{0}, to_read.size(), [&](size_t i) {
        listings[i] = list_folder_again(to_read[i], drive_roots);
    });
    // Unmounted while it was being listed: its folders were not missing, the disk was.
    if (!presence.there(root_path, file_system, *identity)) {
        return RecheckCounts{counts.compared, 0, true};
    }

    // 5, 6. Applying the listings.
    std::vector<uint32_t> new_folders;
    std::vector<std::pair<uint32_t, std::string>> to_walk;
    {
        std::unique_lock write(shared->mutex);
        Table& t = shared->table;
        if (!t.children) t.children = t.build_children_map();
        for (size_t i = 0; i < to_read.size(); ++i) {
            const uint32_t e = to_read[i].entry;
            t.check_entry(e);
            if (t.is_dead(e)) continue;
            switch (listings[i].kind) {
                case FolderListing::Kind::missing:
                    if (!to_read[i].is_root) t.remove_entry(e);
                    break;
                case FolderListing::Kind::failed:
                    break;  // the stored date stays, so it is listed again next time
                case FolderListing::Kind::listed:
                    merge_listing(t, e, listings[i], new_folders);
                    break;
            }
        }
        // 7. The new folders' paths, those of the skip set left out.
        std::string path;
        std::vector<uint32_t> scratch;
        for (uint32_t e : new_folders) {
            t.entry_path(e, /*folded=*/false, path, scratch);
            if (!skip.contains(path)) to_walk.emplace_back(e, path);
        }
    }
    listings = {};
    if (to_walk.empty()) return counts;

    skip.merge(list_local_disks(presence.source()).mount_folders);
    {
        std::unique_lock write(shared->mutex);
        for (const std::string& p : skip) shared->table.skip_set.insert(p);
    }
    std::erase_if(to_walk, [&](const auto& w) { return skip.contains(w.second); });
    std::vector<WalkResult> walks;
    walks.reserve(to_walk.size());
    for (const auto& w : to_walk) walks.push_back(walk_tree(w.second, skip, drive_roots));
    {
        std::unique_lock write(shared->mutex);
        Table& t = shared->table;
        if (!t.children) t.children = t.build_children_map();
        for (size_t i = 0; i < to_walk.size(); ++i) {
            if (t.is_dead(to_walk[i].first)) continue;
            t.merge_batches(to_walk[i].first, std::move(walks[i]));
        }
    }
    return counts;
}

}  // namespace tarn
