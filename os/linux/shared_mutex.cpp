/*
 * Wraps a pthread read-write lock and records how often writers lock and how long they wait. The
 * two global figures cover all locks of the process. Relaxed atomics suffice, as they guard no
 * other data.
 */
#include "os/shared_mutex.h"

#include <atomic>
#include <cerrno>

#include "os/process.h"

namespace os {
namespace {

std::atomic<int64_t> g_longest_wait_ns{0};
std::atomic<uint64_t> g_writer_locks{0};

void check(int rc, const char* what) {
    if (rc != 0) fail_invariant(what);
}

}  // namespace

// A waiting writer holds back new readers, so a thread that already holds the shared lock must not
// take it again: it could deadlock with that writer.
SharedMutex::SharedMutex() {
    pthread_rwlockattr_t attr;
    check(pthread_rwlockattr_init(&attr), "rwlock attributes");
    check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP),
          "rwlock kind");
    check(pthread_rwlock_init(&lock_, &attr), "rwlock init");
    pthread_rwlockattr_destroy(&attr);
}

SharedMutex::~SharedMutex() {
    pthread_rwlock_destroy(&lock_);
}

void SharedMutex::lock() {
    g_writer_locks.fetch_add(1, std::memory_order_relaxed);
    // Tried first so that a free lock costs no clock reading.
    if (pthread_rwlock_trywrlock(&lock_) == 0) {
        writes_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const Instant start = now();
    check(pthread_rwlock_wrlock(&lock_), "rwlock write lock");
    writes_.fetch_add(1, std::memory_order_relaxed);
    const int64_t waited = std::chrono::duration_cast<Duration>(now() - start).count();
    // A failed exchange reloads longest. With waited 50 and longest 30, another thread may store
    // 70 first; then 50 > 70 is false and the larger value stays.
    int64_t longest = g_longest_wait_ns.load(std::memory_order_relaxed);
    while (waited > longest &&
           !g_longest_wait_ns.compare_exchange_weak(longest, waited, std::memory_order_relaxed)) {
    }
}

bool SharedMutex::try_lock() {
    // A failed attempt leaves both counters alone.
    if (pthread_rwlock_trywrlock(&lock_) != 0) return false;
    g_writer_locks.fetch_add(1, std::memory_order_relaxed);
    writes_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void SharedMutex::unlock() {
    pthread_rwlock_unlock(&lock_);
}

void SharedMutex::lock_shared() {
    int rc;
    // EAGAIN: the most readers at once; rare enough to wait for one to leave.
    while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
    }
    check(rc, "rwlock read lock");
}

bool SharedMutex::try_lock_shared() {
    return pthread_rwlock_tryrdlock(&lock_) == 0;
}

void SharedMutex::unlock_shared() {
    pthread_rwlock_unlock(&lock_);
}

uint64_t SharedMutex::writer_locks() {
    return g_writer_locks.load(std::memory_order_relaxed);
}

Duration SharedMutex::longest_writer_wait() {
    return Duration(g_longest_wait_ns.load(std::memory_order_relaxed));
}

}  // namespace os
