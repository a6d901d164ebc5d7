/*
 * Turns the given folders, or the local disks when none are given, into roots, hands each root to
 * a thread of its own, and saves the shared table once all threads have ended. Given folders are
 * first resolved to real paths and thinned, so that a root another one reaches is not read again.
 * The skip set and the drive roots must be complete before the first thread starts. A separate
 * pass fetches sizes and dates and saves again only when it fetched something.
 */
#include "read/index_command.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "base/duration_text.h"
#include "base/named_pool.h"
#include "ntfs/journal_query.h"
#include "ntfs/wide_text.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/mounts.h"
#include "os/print.h"
#include "os/process.h"
#include "read/fill_folder.h"
#include "table/index_file.h"
#include "walk/sizes_and_dates.h"

namespace tarn {

os::Result<RootSpec> resolve_folder(const std::string& folder, DriveSource& drives) {
    auto canonical = os::real_path(folder);
    if (!canonical) return std::unexpected(canonical.error());
    RootSpec root{path_text(*canonical), {}};
    // Only a path that does not resolve is an error. Without a mount list, or a mount holding the
    // path, the root is returned with its file system and identity left at their defaults.
    if (auto mounts = drives.mounts()) {
        if (const os::MountInfo* m = os::mount_holding(*mounts, root.path)) {
            root.file_system = drives.file_system_name(*m);
            root.identity = identity_at(drives, *mounts, root.path);
        }
    }
    return root;
}

namespace {

// Whether walking `outer` reaches `inner`: the walk enters no mount folder below its root.
bool walk_reaches(const std::string& outer, const std::string& inner,
                  const PathSet& mount_folders) {
    if (inner == outer) return true;
    const bool top = outer == "/";
    // The prefix must end at a separator, so "/data" does not reach "/database". The index is in
    // range because `inner` is longer than `outer` here; "/" already ends in its separator.
    if (!inner.starts_with(outer) || (!top && inner[outer.size()] != '/')) return false;
    // Tests every folder below `outer` down to `inner` itself: for "/a" and "/a/b/c", first
    // "/a/b", then "/a/b/c". `outer` is not tested, so a root that is itself a mount folder still
    // reaches its content.
    for (size_t at = top ? 1 : outer.size() + 1; at <= inner.size(); ++at) {
        if (at == inner.size() || inner[at] == '/') {
            if (mount_folders.contains(std::string_view(inner).substr(0, at))) return false;
        }
    }
    return true;
}

}  // namespace

std::vector<CoveredFolder> covered_folders(const std::vector<RootSpec>& roots,
                                           const PathSet& mount_folders) {
    const size_t n = roots.size();
    auto covers = [&](size_t j, size_t i) {
        if (i == j) return false;
        // Of equal paths the earliest covers the others; if they covered each other, all would be
        // dropped.
        if (roots[i].path == roots[j].path) return j < i;
        return walk_reaches(roots[j].path, roots[i].path, mount_folders);
    };
    std::vector<bool> covered(n, false);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n && !covered[i]; ++j) covered[i] = covers(j, i);
    }
    // Covering is transitive, so every covered root has a cover that is itself read.
    std::vector<CoveredFolder> out;
    for (size_t i = 0; i < n; ++i) {
        if (!covered[i]) continue;
        // With "/a/b/c", "/a/b" and "/a" and no mounts between, both inner folders are reported
        // under "/a", never under "/a/b", which is dropped itself.
        for (size_t j = 0; j < n; ++j) {
            if (!covered[j] && covers(j, i)) {
                out.push_back({i, j});
                break;
            }
        }
    }
    return out;
}

// A folder that does not resolve ends the command before the table is touched. Otherwise the
// result is whether the save succeeded, and a run without roots still saves.
os::Result<bool> index_command(const std::vector<std::string>& folders, const SharedIndex& shared,
                               const Settings& settings, DriveSource& drives, bool table_kept) {
    const os::Instant start = os::now();
    LocalDisks disks = list_local_disks(drives);
    std::vector<RootSpec> roots;
    if (folders.empty()) {
        roots = std::move(disks.drives);
        // A container's overlay or a RAM disk is no drive: without a word the index would just
        // be empty.
        if (roots.empty()) {
            os::print_err(
                "found no local disk to read; to read folders, run: tarn index "
                "FOLDER...\n");
        }
    } else {
        for (const std::string& folder : folders) {
            auto root = resolve_folder(folder, drives);
            if (!root) return std::unexpected(std::move(root.error()).with_context({}, folder));
            roots.push_back(std::move(*root));
        }
        // A folder read twice would list its entries twice.
        std::vector<CoveredFolder> covered = covered_folders(roots, disks.mount_folders);
        // Roots are marked first and removed afterwards, because `covered` holds positions shared
        // by `roots` and `folders`.
        std::vector<bool> drop(roots.size(), false);
        for (const CoveredFolder& c : covered) {
            os::print_err(folders[c.folder] + ": inside " + folders[c.by] + ", read once\n");
            drop[c.folder] = true;
        }
        std::vector<RootSpec> kept;
        for (size_t i = 0; i < roots.size(); ++i) {
            if (!drop[i]) kept.push_back(std::move(roots[i]));
        }
        roots = std::move(kept);
    }
    {
        // The block releases the lock before the threads start; held until the joins, it would
        // block any thread needing the mutex.
        std::unique_lock write(shared->mutex);
        shared->table.skip_set = disks.mount_folders;
    }
    // A drive inside another is read as a root of its own, not also listed by the outer walk.
    PathSet drive_roots;
    for (const RootSpec& root : roots) {
        if (root.identity.drive) drive_roots.insert(root.path);
    }

    std::vector<std::thread> threads;
    threads.reserve(roots.size());
    for (RootSpec& root : roots) {
        try {
            // Each root is moved into its thread, while the sets and the shared index go by
            // reference and stay alive until the joins below.
            threads.emplace_back(index_disk_thread, std::move(root), std::cref(disks.mount_folders),
                                 std::cref(drive_roots), std::cref(shared), settings.verbose);
        } catch (const std::system_error&) {
            os::fail_invariant("cannot start a root thread");
        }
    }
    for (std::thread& t : threads) t.join();

    const os::Instant save_start = os::now();
    const bool saved = save_index(shared, settings, table_kept);
    std::shared_lock read(shared->mutex);
    // A save that failed has said why; the summary must not say it saved.
    const std::string saving =
        saved ? "saved in " + elapsed_text(save_start) : std::string("save failed");
    os::print_err(std::to_string(shared->table.size()) + " entries, " +
                  std::to_string(shared->table.unreadable) + " folders could not be read, " +
                  saving + ", total " + elapsed_text(start) + "\n");
    return saved;
}

std::optional<bool> fetch_sizes_and_dates_then_save(const SharedIndex& shared,
                                                    const Settings& settings, bool table_kept) {
    const os::Instant start = os::now();
    const uint64_t fetched = fetch_sizes_and_dates(shared, settings);
    // Nothing means there was nothing to save, which callers can tell apart from false, a failed
    // save.
    if (fetched == 0) return std::nullopt;
    const bool saved = save_index(shared, settings, table_kept);
    os::print_err("sizes and dates for " + std::to_string(fetched) + " files fetched in " +
                  elapsed_text(start) + "\n");
    return saved;
}

}  // namespace tarn
