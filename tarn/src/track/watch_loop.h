// The change tracker: keeps an index that is already in a shared index current with the disks,
// once (tarn update) or until a stop is requested (tarn watch, the service). NTFS drives with a
// change journal are replayed, FAT-family roots read again whole at the reload interval, every
// other root compared by folder dates every 30 seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "drives/disk_access.h"
#include "os/clock.h"
#include "os/console_ctrl.h"
#include "table/table.h"

namespace tarn {

// What the loop waits with and reaches the disks through; tests hand in their own.
struct WatchEnv {
    os::Clock& clock = os::system_clock();
    DiskAccess& disks = system_disk_access();
};

// More changed references than this (and than a tenth of the live entries) read the drive
// again whole instead of replaying them.
inline constexpr uint64_t kMostReplayed = 200000;

// Returns after one pass (`looping` false) or once a stop is requested; it saves only in
// looping mode, after changes, and never on return. The caller installs the control handler
// (stop_ctrl_handler): the process is not ended when a handler returns, so a close or shutdown
// needs no handler of its own that holds time for the final save.
void watch_loop(const SharedIndex& shared, bool looping, const std::string& index_folder,
                const Settings& settings);
void watch_loop(const SharedIndex& shared, bool looping, const std::string& index_folder,
                const Settings& settings, WatchEnv& env);

// FAT, VFAT, exFAT, MSDOS, FAT32 and FAT16, in any letter case: no folder dates kept.
bool is_fat_family(std::string_view file_system);

// The file reference of the folder that holds the index file (from the names below the root
// whose path is the longest prefix of `folder`), or kNoReference. Needs the children map.
uint64_t index_folder_reference(const Table& table, std::string_view folder);

}  // namespace tarn
