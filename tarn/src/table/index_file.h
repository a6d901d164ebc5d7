// The index file: where it lives, its format ("TNWidx02", little-endian header, root records,
// column arrays), loading with every count and column checked, and the atomic save with
// compaction of dead entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_folder.h"
#include "base/settings.h"
#include "os/error.h"
#include "os/file.h"
#include "table/table.h"
#include "table/table_view.h"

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

// Writes `path` anew through the side file `side` (made by create_beside_index): `write` fills
// and closes it, then it is moved over `path`. A failure removes the side file and names the
// path that failed.
os::Result<void> replace_beside_index(const std::string& path, const std::string& side,
                                      const std::optional<os::FileOwner>& owner,
                                      const std::function<os::Result<void>(os::File&)>& write);

// Reads an index file; anything but a regular file is refused without waiting on it.
os::Result<Table> load_index(const std::string& path);

// The same from bytes in memory.
os::Result<Table> load_index_bytes(std::string_view bytes);

// An index file's bytes read in place (a mapping of the file), for the commands that only read:
// the columns are never copied, and the sizes, dates and file references never read unless
// asked for. The bytes must outlive the image.
class IndexImage {
  public:
    // Reads the header and the root records, and checks that the columns fit in the bytes.
    static os::Result<IndexImage> open(std::string_view bytes);

    // The entry count of the header, so that the caller can choose the threads for check().
    uint32_t entries() const { return entries_; }

    // Runs part(0) to part(parts - 1), in any order and on any threads, and returns when all are
    // done.
    using PartRunner =
        std::function<void(unsigned parts, const std::function<void(unsigned)>& part)>;

    // The checks of load_index over the columns in place, with the same verdicts, their parts
    // run by `run`; without one, in parallel in the current task arena, and up to
    // kSerialEntries entries on the calling thread alone. Needed before view().
    os::Result<void> check(const PartRunner& run = {});

    // As many entries as one search chunk: a table this small is checked without threads.
    static constexpr uint32_t kSerialEntries = 65536;

    // The table; ends the process when check() has not succeeded.
    TableView view() const;

  private:
    TableView columns() const;

    std::string_view bytes_;
    uint32_t entries_ = 0;
    uint64_t names_length_ = 0;
    uint64_t columns_at_ = 0;
    uint64_t dead_ = 0;
    std::vector<RootRecord> roots_;
    bool checked_ = false;
};

// load_index(path), or nothing after printing "cannot read the index at {} ({}). Run: tarn
// index"; the command then ends with exit code 2.
std::optional<Table> load_index_or_report(const std::string& path);

// Compacts when more than a tenth of the entries are dead, builds the children map when the
// caller keeps the table (`table_kept`), writes the root identity file beside the index for the
// file about to be written, keeping the identities of the one in place (table/root_identities.h),
// then writes the side file, flushes it to the disk and moves it over the index file. Returns
// whether the file was written; a failure removes the side file it made and is printed as "cannot
// save the index: {}: {}" with the path that failed and the error.
bool save_index(const SharedIndex& shared, const Settings& settings, bool table_kept = true);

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
