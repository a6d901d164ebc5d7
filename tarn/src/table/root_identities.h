// The root identity file: which file system each root of the index was read from, kept in a
// small file of its own beside the index (the index format has no room for it) and written with
// every save, so that a later process, too, tells an unmounted disk from an emptied one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/file.h"
#include "table/table.h"

namespace tarn {

inline constexpr char kRootIdentityMagic[8] = {'T', 'N', 'W', 'd', 's', 'k', '0', '1'};

// The index file's path with its extension replaced by "disks".
std::string root_identity_path(const std::string& index_file);

// The file's bytes for a table's roots, in root-record order, each with its path.
std::string serialize_root_identities(const Table& table);

// Writes the file beside `index_file` through a side file that is flushed and then moved over
// it, so that the file is always whole; `owner`, when given, owns the file, as it owns the index.
os::Result<void> save_root_identities(const Table& table, const std::string& index_file,
                                      const std::optional<os::FileOwner>& owner = std::nullopt);

// Gives each root record the identity the file holds for it: the entry at the same position
// with the same path. Records without one stay unknown, as all do when there is no file; a
// damaged file gives its error and changes nothing.
os::Result<void> load_root_identities(Table& table, const std::string& index_file);
os::Result<void> apply_root_identities(Table& table, std::string_view bytes);

// The same, with a failure printed as "cannot read {}: {}": the index itself is whole, and a
// root without its identity is known again from its next read.
void load_root_identities_or_report(Table& table, const std::string& index_file);

// The paths of the roots that were read as drives (their paths were mount points; for a root
// whose identity is unknown, a path that is a mount folder now): a walk of another root leaves
// them out, so that no drive is listed twice.
PathSet drive_root_paths(const Table& table);

}  // namespace tarn
