/*
 * Maps the index file and checks it, printing the failure and returning an empty or false result.
 * The caller then only has to return its exit code; printing again would report the error twice.
 */
#include "cli/mapped_index_or_report.h"

#include "os/print.h"
#include "search/search_pool.h"

namespace tarn {
namespace {

void report(const std::string& path, const os::Error& error) {
    os::print_err("cannot read the index at " + path + " (" + error.text() +
                  "). Run: tarn index\n");
}

}  // namespace

std::optional<MappedIndex> open_index_or_report(const std::string& path) {
    auto index = MappedIndex::open(path);
    if (!index) {
        report(path, index.error());
        return std::nullopt;
    }
    return std::move(*index);
}

bool check_index_or_report(MappedIndex& index, const std::string& path) {
    const uint32_t entries = index.entries();
    auto checked =
        index.check([entries](unsigned parts, const std::function<void(unsigned)>& part) {
            run_parts_in_search_pool(entries, parts, part);
        });
    if (!checked) report(path, checked.error());
    return checked.has_value();
}

std::optional<MappedIndex> map_index_or_report(const std::string& path) {
    std::optional<MappedIndex> index = open_index_or_report(path);
    // A failed open has already reported, so the check is skipped; an index that fails the check
    // is dropped with the local optional.
    if (index && !check_index_or_report(*index, path)) return std::nullopt;
    return index;
}

}  // namespace tarn
