/*
 * Builds the index by reading each root into a private table on a thread of its own and merging
 * the results into the shared one. index_command settles the roots and the skip set, starts the
 * threads, joins them all and only then saves; index_command_main follows with a pass for sizes
 * and dates, which saves again if it fetched anything. Roots are read without holding the shared
 * table's lock, which is taken exclusively to set the skip set and to append.
 */
#include "main/index_command.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "main/duration_text.h"
#include "main/named_pool.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/mounts.h"
#include "os/print.h"
#include "os/process.h"
#include "table/index_file.h"
#include "volume/fill_folder.h"
#include "volume/journal_query.h"
#include "volume/wide_text.h"
#include "walk/sizes_and_dates.h"

namespace tarn {

std::string disk_thread_name(int n) {
    return NamedPool::thread_name("disk-", n);
}

os::Result<RootSpec> resolve_folder(const std::string& folder) {
    auto canonical = os::real_path(folder);
    if (!canonical) return std::unexpected(canonical.error());
    RootSpec root{path_text(*canonical), {}};
    // An unreadable mount list, or a path that no mount holds, is no error: the root is still
    // returned, with an empty file_system.
    if (auto mounts = os::read_mountinfo()) {
        if (const os::MountInfo* m = os::mount_holding(*mounts, root.path)) {
            root.file_system = os::file_system_name(*m);
        }
    }
    return root;
}

Table read_root_table(const RootSpec& root, PathSet skip_set, const VolumeOpener& opener) {
    Table table;
    table.skip_set = std::move(skip_set);
    const uint32_t root_entry = table.add_root(root.path, root.file_system);
    // Before the read, so that what changes during it lies after the recorded position.
    record_journal_position_with(table, root_entry, opener);
    fill_folder_with(table, root_entry, opener);
    return table;
}

// The work may write to its caller's locals, as the lambda in index_disk_thread does, so it has to
// be finished when this returns.
void run_on_disk_pool(const std::function<void()>& work) {
    auto pool = NamedPool::create("disk-", 0);
    if (pool) {
        (*pool)->execute(work);
        pool->reset();
    } else {
        work();
    }
}

void index_disk_thread(RootSpec root, const PathSet& mount_folders, const SharedIndex& shared) {
    const os::Instant start = os::now();
    Table table;
    run_on_disk_pool([&] { table = read_root_table(root, mount_folders); });
    os::print_err(root.path + " (" + root.file_system + "): " + std::to_string(table.size()) +
                  " entries in " + elapsed_text(start) + "\n");

    // Taken after the read, so roots are read side by side and wait for each other only to append.
    std::unique_lock write(shared->mutex);
    Table& target = shared->table;
    // Added before the move on the next line, after which the contents of the local table are not
    // to be relied on.
    target.unreadable += table.unreadable;
    target.append(std::move(table));
    // Reset under the same lock as the append, so nobody holding the lock sees the longer table
    // paired with the earlier children.
    target.children.reset();
}

bool index_command(const Arguments& folders, const SharedIndex& shared, DriveSource& drives) {
    const os::Instant start = os::now();
    LocalDisks disks = list_local_disks(drives);
    std::vector<RootSpec> roots;
    if (folders.empty()) {
        roots = std::move(disks.drives);
    } else {
        for (const std::string& folder : folders) {
            auto root = resolve_folder(folder);
            if (!root) {
                os::print_err(folder + ": " + root.error().text() + "\n");
                os::exit_process(2);
            }
            roots.push_back(std::move(*root));
        }
    }
    {
        std::unique_lock write(shared->mutex);
        shared->table.skip_set = disks.mount_folders;
    }

    std::vector<std::thread> threads;
    threads.reserve(roots.size());
    for (RootSpec& root : roots) {
        // An exception leaving this loop would destroy threads that are still joinable, which ends
        // the process through std::terminate.
        try {
            // The thread owns its root but only refers to the mount folders and to shared, so both
            // have to outlive it; the joins below see to that.
            threads.emplace_back(index_disk_thread, std::move(root), std::cref(disks.mount_folders),
                                 std::cref(shared));
        } catch (const std::system_error&) {
            os::fail_invariant("cannot start a root thread");
        }
    }
    for (std::thread& t : threads) t.join();

    const os::Instant save_start = os::now();
    const bool saved = save_index(shared);
    std::shared_lock read(shared->mutex);
    os::print_err(std::to_string(shared->table.size()) + " entries, " +
                  std::to_string(shared->table.unreadable) +
                  " folders could not be read, saved in " + elapsed_text(save_start) + ", total " +
                  elapsed_text(start) + "\n");
    return saved;
}

std::optional<bool> fetch_sizes_and_dates_then_save(const SharedIndex& shared) {
    const os::Instant start = os::now();
    const uint64_t fetched = fetch_sizes_and_dates(shared);
    // With nothing fetched there is no second save, and index_command_main keeps the outcome of
    // the first.
    if (fetched == 0) return std::nullopt;
    const bool saved = save_index(shared);
    os::print_err("sizes and dates for " + std::to_string(fetched) + " files fetched in " +
                  elapsed_text(start) + "\n");
    return saved;
}

void index_command_main(const Arguments& folders) {
    SharedIndex shared = make_shared_index();
    // A failed first save followed by a good second one counts as success; the reverse ends with
    // exit code 2.
    bool saved = index_command(folders, shared);
    // The second save writes the whole table again: its outcome is the file's.
    if (std::optional<bool> again = fetch_sizes_and_dates_then_save(shared)) saved = *again;
    shared.reset();
    // A failed save was reported by save_index; the command must not look like it succeeded.
    if (!saved) os::exit_process(2);
}

}  // namespace tarn
