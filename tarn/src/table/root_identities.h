// The root identity file: which file system each root of the index was read from, kept in a
// small file of its own beside the index (the index format has no room for it) and written with
// every save, so that a later process, too, tells an unmounted disk from an emptied one. The
// file names the index file it was written for, and keeps the identities of the index it
// replaces as well: whichever of the two a failed or cut save leaves in place finds its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/file.h"
#include "table/table.h"

namespace tarn {

inline constexpr char kRootIdentityMagic[8] = {'T', 'N', 'W', 'd', 's', 'k', '0', '2'};

// Which index file identities belong to: its size and hashes of its first and last 64 KiB.
struct IndexStamp {
    uint64_t size = 0;
    uint64_t head = 0;
    uint64_t tail = 0;
    bool operator==(const IndexStamp&) const = default;
};

// The stamp of an index file's bytes as a save hands them over, piece by piece.
class IndexStamper {
  public:
    void put(const void* data, size_t size);
    IndexStamp stamp() const;

  private:
    uint64_t size_ = 0;
    std::string head_;
    std::string tail_;  // the last bytes seen, at least the last 64 KiB
};

// The stamp of the index file open as `file`, `size` bytes long.
os::Result<IndexStamp> index_file_stamp(const os::File& file, uint64_t size);

// The index file's path with its extension replaced by "disks".
std::string root_identity_path(const std::string& index_file);

// The file's bytes for a table's roots, in root-record order, each with its path, for the index
// file of `stamp`; then, when given, the identities that `kept` (bytes of another identity
// file) holds for the index file of `kept_for`.
std::string serialize_root_identities(const Table& table, const IndexStamp& stamp,
                                      std::string_view kept = {},
                                      const std::optional<IndexStamp>& kept_for = std::nullopt);

// Writes the file beside `index_file` for the index about to be saved there (`stamp`), keeping
// the identities of the index file there now, through a side file that is flushed and then
// moved over it, so that the file is always whole; `owner`, when given, owns the file, as it
// owns the index.
os::Result<void> save_root_identities(const Table& table, const std::string& index_file,
                                      const IndexStamp& stamp,
                                      const std::optional<os::FileOwner>& owner = std::nullopt);

// Gives each root record the identity the file holds for it in the index file of `stamp`: the
// entry at the same position with the same path. Records without one stay unknown, as all do
// when there is no file, or none written for this index file (a save that failed or was cut
// off, or a file of an earlier version): such roots are known by what is mounted at first
// sight. A damaged file gives its error and changes nothing.
os::Result<void> load_root_identities(Table& table, const std::string& index_file,
                                      const IndexStamp& stamp);
os::Result<void> apply_root_identities(Table& table, std::string_view bytes,
                                       const IndexStamp& stamp);

// The same, with a failure printed as "cannot read {}: {}": the index itself is whole, and a
// root without its identity is known again from its next read.
void load_root_identities_or_report(Table& table, const std::string& index_file,
                                    const IndexStamp& stamp);

// The paths of the roots that were read as drives (their paths were mount points; for a root
// whose identity is unknown, a path that is a mount folder now): a walk of another root leaves
// them out, so that no drive is listed twice.
PathSet drive_root_paths(const Table& table);

}  // namespace tarn
