// The index file mapped read-only and searched in place, for the commands that only read it: no
// copy of the columns, and nothing read that the command does not look at. Saves replace the file
// by a rename, so a mapped file does not change under its reader; one cut short by anything else
// ends the process with "cannot read the index at {} (the file was cut short while it was
// read)" and exit code 2, and one written over in place with "cannot read the index at {} (it
// changed while it was read)" once a reader meets what the check would have refused.
#pragma once

#include <string>

#include "os/error.h"
#include "os/mapped_file.h"
#include "table/index_file.h"
#include "table/table_view.h"

namespace tarn {

class MappedIndex {
  public:
    // Maps the file and reads its header and root records (IndexImage::open).
    static os::Result<MappedIndex> open(const std::string& path);

    uint32_t entries() const { return image_.entries(); }
    // IndexImage::check.
    os::Result<void> check(const IndexImage::PartRunner& run = {}) { return image_.check(run); }
    TableView view() const {
        TableView v = image_.view();
        v.changed_message = &changed_message_;
        return v;
    }

  private:
    os::MappedFile file_;
    IndexImage image_;
    std::string changed_message_;
};

}  // namespace tarn
