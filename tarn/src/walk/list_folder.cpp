/*
 * Turns a folder listing into the columns of a WalkBatch: the listing calls the visitor once per
 * entry, and each entry kept adds one value to every column, so the same index means the same
 * entry throughout.
 */
#include "walk/list_folder.h"

#include "os/folder_listing.h"

namespace tarn {
namespace {

class BatchFiller : public os::FolderVisitor {
  public:
    BatchFiller(const std::string& folder, WalkBatch& batch, const PathSet& left_out)
        : folder_(folder), batch_(batch), left_out_(left_out) {}

    void entry(const os::ListedEntry& e) override {
        // The full path is built only for folders, and only when there is something to compare it
        // with.
        if (e.is_dir && !left_out_.empty()) {
            path_.assign(folder_);
            if (path_.empty() || path_.back() != kSeparator) path_.push_back(kSeparator);
            path_.append(e.name);
            if (left_out_.contains(path_)) return;
        }
        batch_.names.append(e.name);
        // Names share one string, and walk_folder_job finds each end by this zero byte.
        batch_.names.push_back('\0');
        // A mount folder belongs to another file system: listed, never entered.
        batch_.flags.push_back(e.is_dir && !e.mount_root ? 1 : 0);
        batch_.sizes.push_back(e.is_dir || e.is_symlink ? 0 : e.size);
        batch_.dates.push_back(e.mtime_ns);
    }

  private:
    const std::string& folder_;
    WalkBatch& batch_;
    const PathSet& left_out_;
    std::string path_;
};

}  // namespace

os::Result<void> list_folder(const std::string& folder, WalkBatch& batch, const PathSet& left_out) {
    BatchFiller filler(folder, batch, left_out);
    return os::list_folder_entries(folder, filler);
}

}  // namespace tarn
