#include "cli/mapped_index_or_exit.h"

#include <string>

#include "os/print.h"
#include "os/process.h"
#include "search/search_pool.h"
#include "table/index_file.h"

namespace tarn {

MappedIndex map_index_or_exit() {
    const std::string path = index_path();
    auto fail = [&](const os::Error& error) {
        os::print_err("cannot read the index at " + path + " (" + error.text() +
                      "). Run: tarn index\n");
        os::exit_process(2);
    };
    auto index = MappedIndex::open(path);
    if (!index) fail(index.error());
    os::Result<void> checked;
    run_in_search_pool(index->entries(), [&] { checked = index->check(); });
    if (!checked) fail(checked.error());
    return std::move(*index);
}

}  // namespace tarn
