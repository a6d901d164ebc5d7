// One folder's entries with their metadata, read in large batches (getdents64, then statx of
// each name without following links), and a seam through which tests make listings fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/error.h"

namespace os {

struct ListedEntry {
    std::string_view name;  // the bytes the kernel gives; valid only during the call
    bool is_dir = false;    // a folder itself, not a link to one
    bool is_symlink = false;
    bool mount_root = false;  // another file system is mounted here
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};

class FolderVisitor {
  public:
    virtual ~FolderVisitor() = default;
    virtual void entry(const ListedEntry& entry) = 0;
};

// Calls `visitor` for every entry of the folder but "." and "..". A folder that cannot be
// opened gives its error and no entries; a listing that breaks off gives its error after the
// entries read so far. Paths longer than the kernel's limit are opened piece by piece.
Result<void> list_folder_entries(const std::string& folder, FolderVisitor& visitor);

// Tests only: the listing of `folder` (byte-exact) fails with errno `code` after `after`
// entries; 0 entries means the folder cannot be opened at all.
void inject_listing_fault(const std::string& folder, size_t after, int code);
void clear_listing_faults();

}  // namespace os
