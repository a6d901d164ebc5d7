// The parallel folder walker: one fork-join job per folder on the calling thread's pool, each
// listing its folder into a batch and starting jobs for the sub-folders it may enter.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "table/table.h"
#include "table/walk_batch.h"

namespace tarn {

// What all jobs of one walk share.
struct WalkContext {
    WalkContext(const PathSet& skip, const PathSet& out) : skip_set(skip), left_out(out) {}

    const PathSet& skip_set;  // full folder paths not to enter
    const PathSet& left_out;  // full folder paths not even to list (drives read on their own)
    std::mutex batches_mutex;
    std::vector<WalkBatch> batches;  // in the order jobs pushed them
    std::atomic<uint64_t> unreadable{0};
    std::atomic<uint32_t> next_id{1};
};

// Walks the tree below `folder` and returns when every job has ended. Walk ids run from 1
// without gaps; a folder's id is always below the ids of what it holds. Folders in `left_out`
// are not listed.
WalkResult walk_tree(const std::string& folder, const PathSet& skip_set,
                     const PathSet& left_out = PathSet{});

// One job: lists `folder` (walk id `parent_id`) and starts a job per sub-folder in `scope`.
void walk_folder_job(oneapi::tbb::task_group& scope, WalkContext& context, std::string folder,
                     uint32_t parent_id);

}  // namespace tarn
