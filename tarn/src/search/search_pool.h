// The process-wide pool that searches run on: named pools (oneTBB arenas, sharing one set of
// worker threads) sized to the work, each built on first use; the worker threads are named
// "search-N" while they work in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarn {

std::string search_thread_name(size_t index);

// Builds the pool of one thread per logical processor once for the process; on failure the
// process ends with "cannot start search threads: {}" and exit code 2.
void init_search_pool();

// The threads a search of `entries` entries uses: one per chunk of 65,536 entries, at most one
// per logical processor.
int search_threads_for(uint64_t entries);

// Runs `work` on the search pool of one thread per logical processor (building it first when
// needed) and waits for it; work spread with tbb::parallel_for inside it runs on the pool's
// threads.
void run_in_search_pool(const std::function<void()>& work);

// The same on search_threads_for(entries) threads: the pool of that size is built and all of its
// threads started on first use, so that a failure to start them ends the process before
// anything is printed. Work on one chunk or less runs on the calling thread alone, without
// starting any pool.
void run_in_search_pool(uint64_t entries, const std::function<void()>& work);

using PartWork = std::function<void(unsigned part)>;

// Runs part(0) to part(parts - 1) on the search threads fitting `entries`, in any order, and
// returns when all are done. On the pool's first use its threads share out the parts as they
// start, so that the work does not wait for the last of them.
void run_parts_in_search_pool(uint64_t entries, unsigned parts, const PartWork& part);

// Runs `start`; an exception from it means the pool's threads could not be started, which ends
// the process with "cannot start search threads: {}" and exit code 2.
void start_search_threads_or_exit(const std::function<void()>& start);

}  // namespace tarn
