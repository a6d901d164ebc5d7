// The index file: where it lives, its format ("TNWidx02", little-endian header, root records,
// column arrays), loading with every count and column checked, and the atomic save with
// compaction of dead entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/data_folder.h"
#include "base/settings.h"
#include "os/error.h"
#include "os/file.h"
#include "table/table.h"

namespace tarn {

inline constexpr char kIndexMagic[8] = {'T', 'N', 'W', 'i', 'd', 'x', '0', '2'};

// TARN_INDEX when set, else the data folder's index.tarn (base/data_folder.h). Main settles it
// once for the run.
std::string index_path(const std::optional<std::string>& tarn_index, const DataFolderEnv& env);

// The side file a save writes first: the extension replaced by "tmp".
std::string side_file_path(const std::string& index_file);

// Joins two path parts with one separator (none added after one that ends in it).
std::string join_path(const std::string& base, const std::string& part);

// The folder part of a path: everything before its last separator ("/" for a name at the
// top), empty when it has none.
std::string folder_of(const std::string& path);

// Every file kept beside the index (the side file of a save, the lock file) is made here: the
// folder with its missing parents (only the owner may enter the ones made), then the file, only
// the owner may read it, never through a link. A fresh file replaces an old one; a kept one is
// opened as it is (a lock lives on its file's inode, so the lock file is never replaced). The
// error carries the path that failed.
enum class BesideIndex { fresh, kept };
// Folders and the file made for another user (`owner`) are given to that user.
os::Result<os::File> create_beside_index(const std::string& path, BesideIndex how,
                                         const std::optional<os::FileOwner>& owner = std::nullopt);

// Reads an index file; anything but a regular file is refused without waiting on it.
os::Result<Table> load_index(const std::string& path);

// The same from bytes in memory.
os::Result<Table> load_index_bytes(std::string_view bytes);

// load_index(path), or nothing after printing "cannot read the index at {} ({}). Run: tarn
// index"; the command then ends with exit code 2.
std::optional<Table> load_index_or_report(const std::string& path);

// Compacts when more than a tenth of the entries are dead, writes the root identity file beside
// the index (table/root_identities.h), then writes the side file, flushes it to the disk and
// moves it over the index file. Returns whether the file was written; a
// failure removes the side file it made and is printed as "cannot save the index: {}: {}" with
// the path that failed and the error.
bool save_index(const SharedIndex& shared, const Settings& settings);

// Held while a save decides on and installs a compaction, and around a re-read root's swap.
std::mutex& save_lock();

// Raised by every compaction that save_index installs: entry numbers held elsewhere are stale
// once it has changed.
uint64_t compaction_count();

// The compacted copy of a table: live entries only, renumbered in order.
Table compact_table(const Table& table);

// The file's bytes for a table, as save_index writes them (tests use it to make damaged files).
std::string serialize_index(const Table& table);

}  // namespace tarn
