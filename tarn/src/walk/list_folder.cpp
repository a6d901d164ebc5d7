#include "walk/list_folder.h"

#include "os/folder_listing.h"

namespace tarn {
namespace {

class BatchFiller : public os::FolderVisitor {
  public:
    explicit BatchFiller(WalkBatch& batch) : batch_(batch) {}

    void entry(const os::ListedEntry& e) override {
        batch_.names.append(e.name);
        batch_.names.push_back('\0');
        // A mount folder belongs to another file system: listed, never entered.
        batch_.flags.push_back(e.is_dir && !e.mount_root ? 1 : 0);
        batch_.sizes.push_back(e.is_dir || e.is_symlink ? 0 : e.size);
        batch_.dates.push_back(e.mtime_ns);
    }

  private:
    WalkBatch& batch_;
};

}  // namespace

os::Result<void> list_folder(const std::string& folder, WalkBatch& batch) {
    BatchFiller filler(batch);
    return os::list_folder_entries(folder, filler);
}

}  // namespace tarn
