#include "track/reread_root.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/duration_text.h"
#include "os/env.h"
#include "os/file.h"
#include "os/print.h"
#include "os/process.h"
#include "read/index_command.h"
#include "table/index_file.h"
#include "table/root_identities.h"
#include "walk/sizes_and_dates.h"

namespace tarn {
namespace {

// The record to replace: the one at `position` while it still names the path (the same folder
// may be indexed twice), otherwise the first that does; -1 when none does.
ptrdiff_t record_for_path(const Table& t, size_t position, const std::string& path) {
    // A root entry's name is its whole path, so comparing names compares paths.
    auto holds = [&](size_t i) { return t.name(t.root_records[i].root_entry) == path; };
    if (position < t.root_records.size() && holds(position))
        return static_cast<ptrdiff_t>(position);
    for (size_t i = 0; i < t.root_records.size(); ++i) {
        if (holds(i)) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

// Whether a re-read saw all of the disk: every folder listed. A volume read from its $MFT has
// its root's file reference, and what it could not read there (torn records) is damage of the
// disk itself, which no later read mends.
bool read_whole(const Table& fresh) {
    const uint32_t root = fresh.root_records.front().root_entry;
    return fresh.unreadable == 0 || fresh.refs[root] != 0;
}

}  // namespace

Table build_root_table(const RootSpec& root, PathSet skip_set, const PathSet& drive_roots,
                       const Settings& settings, const VolumeOpener& opener) {
    Table table = read_root_table(root, std::move(skip_set), drive_roots, settings.verbose, opener);
    SharedIndex own = make_shared_index(std::move(table));
    // The fetch works on a shared index, so the new table gets one of its own and the live index
    // is not touched meanwhile.
    fetch_sizes_and_dates(own, settings);
    return std::move(own->table);
}

bool reread_root(const SharedIndex& shared, size_t position, const Settings& settings,
                 DiskAccess& disks) {
    std::string path, file_system;
    RootIdentity recorded;
    PathSet skip, drive_roots;
    {
        std::shared_lock read(shared->mutex);
        const Table& t = shared->table;
        if (position >= t.root_records.size()) os::fail_invariant("root position out of range");
        const RootRecord& record = t.root_records[position];
        t.check_entry(record.root_entry);
        path = std::string(t.name(record.root_entry));
        file_system = record.file_system;
        recorded = record.identity;
        skip = t.skip_set;
        drive_roots = drive_root_paths(t);
    }
    std::optional<RootIdentity> identity = disks.presence.find(path, file_system, recorded);
    if (!identity || !os::file_meta(path, /*follow=*/true)) return false;
    // Mounts that could not be read say nothing new about the disk.
    if (!identity->known()) identity = recorded;

    Table fresh;
    run_on_disk_pool([&] {
        fresh = build_root_table(RootSpec{path, file_system, *identity}, std::move(skip),
                                 drive_roots, settings, disks.opener);
    });
    // A disk unmounted during the read leaves folders that vanish under the walk, or an empty
    // folder: what was read then is not the disk, and its old entries stay.
    if (!read_whole(fresh) || !disks.presence.there(path, file_system, *identity) ||
        !os::file_meta(path, /*follow=*/true)) {
        return false;
    }

    const os::Instant start = os::now();
    std::lock_guard save(save_lock());
    {
        std::unique_lock write(shared->mutex);
        Table& t = shared->table;
        const ptrdiff_t i = record_for_path(t, position, path);
        if (i < 0) return false;
        t.unreadable += fresh.unreadable;
        if (!t.children) t.children = t.build_children_map();
        t.mark_dead_subtree(t.root_records[i].root_entry);
        const uint32_t first_new = t.size();
        t.append(std::move(fresh));
        for (uint32_t j = first_new; j < t.size(); ++j) {
            if (t.parents[j] != kNoEntry) (*t.children)[t.parents[j]].push_back(j);
        }
        t.root_records[i] = std::move(t.root_records.back());
        t.root_records.pop_back();
    }
    if (settings.verbose) {
        os::print_err("swapped in " + path + " in " + elapsed_text(start) + "\n");
    }
    return true;
}

bool reread_root_thread(SharedIndex shared, size_t position, Settings settings, DiskAccess& disks) {
    const bool swapped = reread_root(shared, position, settings, disks);
    shared.reset();
    return swapped;
}

}  // namespace tarn
