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

os::Result<RootSpec> resolve_folder(const std::string& folder) {
    auto canonical = os::real_path(folder);
    if (!canonical) return std::unexpected(canonical.error());
    RootSpec root{path_text(*canonical), {}};
    if (auto mounts = os::read_mountinfo()) {
        if (const os::MountInfo* m = os::mount_holding(*mounts, root.path)) {
            root.file_system = os::file_system_name(*m);
        }
    }
    return root;
}

os::Result<bool> index_command(const std::vector<std::string>& folders, const SharedIndex& shared,
                               const Settings& settings, DriveSource& drives) {
    const os::Instant start = os::now();
    LocalDisks disks = list_local_disks(drives);
    std::vector<RootSpec> roots;
    if (folders.empty()) {
        roots = std::move(disks.drives);
    } else {
        for (const std::string& folder : folders) {
            auto root = resolve_folder(folder);
            if (!root) return std::unexpected(std::move(root.error()).with_context({}, folder));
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
        try {
            threads.emplace_back(index_disk_thread, std::move(root), std::cref(disks.mount_folders),
                                 std::cref(shared), settings.verbose);
        } catch (const std::system_error&) {
            os::fail_invariant("cannot start a root thread");
        }
    }
    for (std::thread& t : threads) t.join();

    const os::Instant save_start = os::now();
    const bool saved = save_index(shared, settings);
    std::shared_lock read(shared->mutex);
    os::print_err(std::to_string(shared->table.size()) + " entries, " +
                  std::to_string(shared->table.unreadable) +
                  " folders could not be read, saved in " + elapsed_text(save_start) + ", total " +
                  elapsed_text(start) + "\n");
    return saved;
}

std::optional<bool> fetch_sizes_and_dates_then_save(const SharedIndex& shared,
                                                    const Settings& settings) {
    const os::Instant start = os::now();
    const uint64_t fetched = fetch_sizes_and_dates(shared, settings);
    if (fetched == 0) return std::nullopt;
    const bool saved = save_index(shared, settings);
    os::print_err("sizes and dates for " + std::to_string(fetched) + " files fetched in " +
                  elapsed_text(start) + "\n");
    return saved;
}

}  // namespace tarn
