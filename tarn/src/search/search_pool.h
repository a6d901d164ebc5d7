// The process-wide pool that searches run on: a named pool (oneTBB arena) with one thread per
// logical processor, built on first use; its worker threads are named "search-N" while they
// work in it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tarn {

std::string search_thread_name(size_t index);

// Builds the pool once for the process; on failure the process ends with "cannot start search
// threads: {}" and exit code 2.
void init_search_pool();

// Runs `work` on the search pool (building it first when needed) and waits for it; work spread
// with tbb::parallel_for inside it runs on the pool's threads.
void run_in_search_pool(const std::function<void()>& work);

// Runs `start`; an exception from it means the pool's threads could not be started, which ends
// the process with "cannot start search threads: {}" and exit code 2.
void start_search_threads_or_exit(const std::function<void()>& start);

}  // namespace tarn
