// A pool of worker threads of a chosen size whose threads carry a name ("search-3", "disk-0")
// while they work in it. oneTBB shares its workers between arenas, so a thread is named each
// time it enters this pool's arena.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "os/error.h"

namespace tarn {

class NamedPool {
  public:
    // `threads` 0 means one per logical processor. Throws what oneTBB throws when the arena
    // cannot be made; see create() for the non-throwing form.
    NamedPool(std::string prefix, int threads);
    ~NamedPool();
    NamedPool(const NamedPool&) = delete;
    NamedPool& operator=(const NamedPool&) = delete;

    // The pool, or the error text when its threads cannot be started.
    static std::expected<std::unique_ptr<NamedPool>, std::string> create(std::string prefix,
                                                                         int threads);

    // Runs f inside the pool and waits for it; work it spawns runs on the pool's threads.
    template <class F>
    auto execute(F&& f) {
        return arena_.execute(std::forward<F>(f));
    }

    int concurrency() const { return arena_.max_concurrency(); }

    // The name of thread `index` of a pool: prefix followed by the number.
    static std::string thread_name(const std::string& prefix, int index) {
        return prefix + std::to_string(index);
    }

  private:
    class Namer : public oneapi::tbb::task_scheduler_observer {
      public:
        Namer(oneapi::tbb::task_arena& arena, std::string prefix)
            : task_scheduler_observer(arena), prefix_(std::move(prefix)) {}
        void on_scheduler_entry(bool is_worker) override;

      private:
        std::string prefix_;
    };

    oneapi::tbb::task_arena arena_;
    std::unique_ptr<Namer> namer_;
};

}  // namespace tarn
