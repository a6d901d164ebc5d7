#include "walk/walk_tree.h"

#include "walk/list_folder.h"

namespace tarn {
namespace {

// The task that lists one sub-folder; the pool calls it as a const object, and it hands its
// path on to the job that frees it.
struct FolderJob {
    oneapi::tbb::task_group* scope;
    WalkContext* context;
    mutable std::string folder;
    uint32_t id;

    void operator()() const { walk_folder_job(*scope, *context, std::move(folder), id); }
};

}  // namespace

WalkResult walk_tree(const std::string& folder, const PathSet& skip_set, const PathSet& left_out) {
    WalkContext context(skip_set, left_out);
    oneapi::tbb::task_group scope;
    scope.run_and_wait([&] { walk_folder_job(scope, context, folder, 0); });
    WalkResult result;
    result.batches = std::move(context.batches);
    result.unreadable = context.unreadable.load();
    result.next_id = context.next_id.load();
    return result;
}

void walk_folder_job(oneapi::tbb::task_group& scope, WalkContext& context, std::string folder,
                     uint32_t parent_id) {
    WalkBatch batch;
    // A listing that broke off keeps what it listed, but the folder still counts as unreadable.
    if (!list_folder(folder, batch, context.left_out))
        context.unreadable.fetch_add(1, std::memory_order_relaxed);
    const auto n = static_cast<uint32_t>(batch.size());
    if (n == 0) return;
    const uint32_t first_id = context.next_id.fetch_add(n, std::memory_order_relaxed);

    const bool add_separator = folder.empty() || folder.back() != kSeparator;
    size_t pos = 0;
    for (uint32_t i = 0; i < n; ++i) {
        size_t end = batch.names.find('\0', pos);
        if (batch.flags[i] == kFolder) {
            std::string child;
            child.reserve(folder.size() + 1 + (end - pos));
            child.append(folder);
            if (add_separator) child.push_back(kSeparator);
            child.append(batch.names, pos, end - pos);
            if (context.skip_set.empty() || !context.skip_set.contains(child)) {
                scope.run(FolderJob{&scope, &context, std::move(child), first_id + i});
            }
        }
        pos = end + 1;
    }
    batch.parent_id = parent_id;
    batch.first_id = first_id;
    std::lock_guard lock(context.batches_mutex);
    context.batches.push_back(std::move(batch));
}

}  // namespace tarn
