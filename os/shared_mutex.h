// The reader-writer lock of the shared index. Waiting writers go first: once a writer waits, new
// readers queue behind it, so a stream of overlapping searches cannot starve the indexer
// (glibc's default lock, under std::shared_mutex, lets readers in while a writer waits).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "os/clock.h"

namespace os {

class SharedMutex {
  public:
    SharedMutex();
    ~SharedMutex();
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();
    // A thread must not take the shared lock again while it holds it: a waiting writer would
    // keep it from getting it.
    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

    // The longest that any writer of this process waited in lock(), and how many times writers
    // took a lock of this kind, for the benchmarks.
    static Duration longest_writer_wait();
    static uint64_t writer_locks();

    // How many times this lock was taken for writing: a version of what it guards, which cannot
    // change while the one who reads it holds the lock in either mode.
    uint64_t writes() const { return writes_.load(std::memory_order_relaxed); }

  private:
    pthread_rwlock_t lock_;
    std::atomic<uint64_t> writes_{0};
};

}  // namespace os
