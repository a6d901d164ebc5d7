// One writer per index file: every process that saves the index holds an advisory lock on the
// lock file beside it, which names the holder's pid and command word for the others.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/error.h"
#include "os/file.h"

namespace tarn {

enum class WriterRole {
    once,    // index, update: holds the lock for one run; waits for another such writer
    keeper,  // watch, serve: holds the lock for its whole life; never waits
};

// Who holds the lock, as its lock file says; pid 0 when that could not be read.
struct WriterLockHolder {
    long pid = 0;
    std::string command;
};

// The lock held; released when dropped (or when the process ends, however it ends).
class WriterLock {
  public:
    WriterLock() = default;
    WriterLock(os::File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
    WriterLock(WriterLock&&) noexcept = default;
    WriterLock& operator=(WriterLock&& other) noexcept;
    ~WriterLock();

    bool held() const { return file_.is_open(); }
    const std::string& path() const { return path_; }

    // Empties the lock file's line and lets the lock go, before a command ends at once.
    void release();

  private:
    os::File file_;
    std::string path_;
};

// The lock file of an index file: its extension replaced by "lock" (index.lock beside
// index.tarn), or ".lock" added when that would be the index file itself.
std::string writer_lock_path(const std::string& index_file);

// Told once, with the holder, when a writer starts to wait.
using WriterWaitNotice =
    std::function<void(const std::string& index_file, const WriterLockHolder&)>;

// Prints "the index at {} is being written by {} (pid {}), waiting" on standard error.
void print_writer_wait(const std::string& index_file, const WriterLockHolder& holder);

// Takes the lock for `command`. A `once` writer that finds another `once` writer waits for it
// (telling `on_wait` once); one that finds a keeper, and a keeper that finds any writer, fail at
// once with "the index at {} is being written by {} (pid {})"; a lock file that cannot be made
// or locked gives "cannot lock the index: {}: {}" with its path and the system's error.
os::Result<WriterLock> take_writer_lock(const std::string& index_file, std::string_view command,
                                        WriterRole role,
                                        const WriterWaitNotice& on_wait = print_writer_wait);

// The holder named by the lock file, without taking the lock; pid 0 when nobody holds it or it
// names nobody alive.
WriterLockHolder read_writer_lock_holder(const std::string& index_file);

}  // namespace tarn
