/*
 * Maps the index file and checks it, ending the process with code 2 when either step fails, so
 * callers need no error path.
 */
#include "cli/mapped_index_or_exit.h"

#include <string>

#include "os/print.h"
#include "os/process.h"
#include "search/search_pool.h"
#include "table/index_file.h"

namespace tarn {
namespace {

[[noreturn]] void fail(const os::Error& error) {
    os::print_err("cannot read the index at " + index_path() + " (" + error.text() +
                  "). Run: tarn index\n");
    os::exit_process(2);
}

}  // namespace

MappedIndex open_index_or_exit() {
    auto index = MappedIndex::open(index_path());
    // fail does not return, so the dereference below is reached only with a value.
    if (!index) fail(index.error());
    return std::move(*index);
}

void check_index_or_exit(MappedIndex& index) {
    // Captured by value below and handed to the pool, whose thread count follows the index's size.
    const uint32_t entries = index.entries();
    auto checked =
        index.check([entries](unsigned parts, const std::function<void(unsigned)>& part) {
            run_parts_in_search_pool(entries, parts, part);
        });
    if (!checked) fail(checked.error());
}

MappedIndex map_index_or_exit() {
    MappedIndex index = open_index_or_exit();
    check_index_or_exit(index);
    return index;
}

}  // namespace tarn
