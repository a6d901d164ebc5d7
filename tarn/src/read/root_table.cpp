/*
 * Reads one root into a private table and then merges it into the shared index. index_disk_thread
 * runs the read on a pool of its own and takes the shared lock only for the merge, so roots on
 * different threads do not hold each other up while reading.
 */
#include "read/root_table.h"

#include <mutex>
#include <shared_mutex>

#include "base/duration_text.h"
#include "base/named_pool.h"
#include "ntfs/journal_query.h"
#include "os/clock.h"
#include "os/print.h"
#include "read/fill_folder.h"

namespace tarn {

std::string disk_thread_name(int n) {
    return NamedPool::thread_name("disk-", n);
}

Table read_root_table(const RootSpec& root, PathSet skip_set, const PathSet& drive_roots,
                      bool verbose, const VolumeOpener& opener) {
    Table table;
    table.skip_set = std::move(skip_set);
    const uint32_t root_entry = table.add_root(root.path, root.file_system);
    // back() is the record of the root just added, so this must directly follow add_root.
    table.root_records.back().identity = root.identity;
    // Before the read, so that what changes during it lies after the recorded position.
    record_journal_position_with(table, root_entry, opener);
    fill_folder(table, root_entry, verbose, opener, drive_roots);
    return table;
}

void run_on_disk_pool(const std::function<void()>& work) {
    auto pool = NamedPool::create("disk-", 0);
    if (pool) {
        (*pool)->execute(work);
        pool->reset();
    } else {
        work();
    }
}

void index_disk_thread(RootSpec root, const PathSet& mount_folders, const PathSet& drive_roots,
                       const SharedIndex& shared, bool verbose) {
    const os::Instant start = os::now();
    Table table;
    // The lambda fills `table` by reference, so the work must be finished when run_on_disk_pool
    // returns.
    run_on_disk_pool([&] { table = read_root_table(root, mount_folders, drive_roots, verbose); });
    os::print_err(root.path + " (" + root.file_system + "): " + std::to_string(table.size()) +
                  " entries in " + elapsed_text(start) + "\n");

    std::unique_lock write(shared->mutex);
    Table& target = shared->table;
    // The count is taken before `table` is moved from.
    target.unreadable += table.unreadable;
    target.append(std::move(table));
    // Dropped under the same lock as the append, so no other lock holder sees the old `children`
    // beside the new entries.
    target.children.reset();
}

}  // namespace tarn
