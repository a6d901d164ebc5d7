// Keeping a walked root current by folder dates: every indexed folder's last-write time is
// compared with the stored one, changed folders are listed again one level deep and merged by
// name (unchanged entries keep their numbers), and only sub-folders new to the index are walked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drives/drive_presence.h"
#include "table/table.h"
#include "table/walk_batch.h"

namespace tarn {

// A folder to compare.
struct DatedFolder {
    std::string path;
    uint32_t entry = 0;
    int64_t date = 0;
};

// A folder to list again.
struct FolderToRead {
    std::string path;
    uint32_t entry = 0;
    bool is_root = false;
};

// What listing one folder again gave.
struct FolderListing {
    enum class Kind { listed, missing, failed };
    Kind kind = Kind::failed;
    WalkBatch entries;  // names, flags, sizes and dates; walk ids unused
    int64_t date = 0;   // the folder's own last-write time
};

struct RecheckCounts {
    uint64_t compared = 0;
    uint64_t listed_again = 0;
    bool away = false;  // the disk the root was read from is not there: nothing was listed
    bool operator==(const RecheckCounts&) const = default;
};

// Re-checks the folders under the root entry `root`, taking the locks of `shared` itself (the
// caller holds none). A root whose disk is away is left as it is: nothing is listed. Listings
// leave out the roots read as drives, which are read on their own. The folder
// at `uncounted_folder` (the index file's, whose date every save changes) is listed again like
// any other but not counted among the folders read again, so the index's own saves cause no
// further save.
RecheckCounts recheck_folder_dates(const SharedIndex& shared, uint32_t root,
                                   DrivePresence& presence = drive_presence(),
                                   std::string_view uncounted_folder = {});

// Lists one folder again, but for the folders in `drive_roots`: missing when it is gone or no
// longer a folder to descend into (a file, a link, another file system mounted on a folder that
// is not a root), failed when its metadata or its listing fails (a listing that broke off
// included).
FolderListing list_folder_again(const FolderToRead& folder, const PathSet& drive_roots = PathSet{});

}  // namespace tarn
