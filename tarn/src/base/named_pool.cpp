/*
 * Sets up a task arena and an observer that names worker threads as they enter it. The constructor
 * may throw; create() turns that into an error text.
 */
#include "base/named_pool.h"

#include <pthread.h>

#include <exception>

namespace tarn {

NamedPool::NamedPool(std::string prefix, int threads)
    : arena_(threads > 0 ? threads : oneapi::tbb::task_arena::automatic) {
    arena_.initialize();
    namer_ = std::make_unique<Namer>(arena_, std::move(prefix));
    namer_->observe(true);
}

NamedPool::~NamedPool() {
    // Observation stops while the arena still exists, so no naming callback runs during its
    // teardown.
    if (namer_) namer_->observe(false);
    arena_.terminate();
}

std::expected<std::unique_ptr<NamedPool>, std::string> NamedPool::create(std::string prefix,
                                                                         int threads) {
    try {
        return std::make_unique<NamedPool>(std::move(prefix), threads);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void NamedPool::Namer::on_scheduler_entry(bool is_worker) {
    // The thread that calls execute() keeps its own name.
    if (!is_worker) return;
    // The index is the thread's slot in this arena, so a worker may get another number when it
    // enters again.
    int index = oneapi::tbb::this_task_arena::current_thread_index();
    std::string name = thread_name(prefix_, index);
    // pthread_setname_np refuses a longer name outright instead of shortening it.
    if (name.size() > 15) name.resize(15);  // the kernel's limit
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace tarn
