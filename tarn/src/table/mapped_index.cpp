/*
 * Maps an index file and hands the mapped bytes to IndexImage, whose check() must still succeed
 * before view() is used.
 */
#include "table/mapped_index.h"

#include "os/file.h"

namespace tarn {

os::Result<MappedIndex> MappedIndex::open(const std::string& path) {
    auto file = os::File::open_regular(path);
    if (!file) return std::unexpected(file.error());
    auto mapped = os::MappedFile::map(*file, "cannot read the index at " + path +
                                                 " (the file was cut short while it was read)\n");
    if (!mapped) return std::unexpected(mapped.error());
    MappedIndex index;
    index.changed_message_ =
        "cannot read the index at " + path + " (it changed while it was read)\n";
    // Moved in before the image is opened, since the image keeps a view of these bytes and they
    // must outlive it.
    index.file_ = std::move(*mapped);
    auto image = IndexImage::open(index.file_.bytes());
    if (!image) return std::unexpected(image.error());
    index.image_ = std::move(*image);
    return index;
}

}  // namespace tarn
