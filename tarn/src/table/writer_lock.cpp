#include "table/writer_lock.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "os/print.h"
#include "os/process.h"
#include "table/index_file.h"

namespace tarn {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
// A holder writes its line just after taking the lock; a reader that comes in between, or finds
// the line of a holder that died, looks again for this long before it gives up on naming it.
constexpr int kNamingTries = 50;
constexpr std::string_view kKeepers[] = {"watch", "serve", "ui"};

bool is_keeper(std::string_view command) {
    for (std::string_view k : kKeepers) {
        if (command == k) return true;
    }
    return false;
}

// "{pid} {command}\n" from the lock file; pid 0 for anything else.
WriterLockHolder parse_holder(std::string_view text) {
    WriterLockHolder h;
    const size_t blank = text.find(' ');
    const size_t end = text.find('\n');
    if (blank == std::string_view::npos || end == std::string_view::npos || end < blank) return h;
    long pid = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + blank, pid);
    if (ec != std::errc() || p != text.data() + blank || pid <= 0) return h;
    h.pid = pid;
    h.command = std::string(text.substr(blank + 1, end - blank - 1));
    return h;
}

WriterLockHolder live_holder(const os::File& file) {
    auto text = file.read_prefix(256);
    if (!text) return {};
    WriterLockHolder h = parse_holder(*text);
    if (h.pid != 0 && !os::process_exists(h.pid)) return {};
    return h;
}

// The holder of a lock found taken: looked at again while its line is missing or stale.
WriterLockHolder name_holder(const os::File& file) {
    for (int i = 0; i < kNamingTries; ++i) {
        WriterLockHolder h = live_holder(file);
        if (h.pid != 0) return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

os::Error busy_error(const std::string& index_file, const WriterLockHolder& h) {
    std::string text = "the index at " + index_file + " is being written by ";
    if (h.pid == 0) return os::Error::invalid_data(text + "another process");
    return os::Error::invalid_data(text + h.command + " (pid " + std::to_string(h.pid) + ")");
}

}  // namespace

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
        path_ = std::move(other.path_);
    }
    return *this;
}

WriterLock::~WriterLock() {
    release();
}

void WriterLock::release() {
    if (!file_.is_open()) return;
    // Emptied before the lock goes, so that nobody reads this process's line after it.
    (void)file_.replace_content({});
    (void)file_.close();
}

std::string writer_lock_path(const std::string& index_file) {
    std::string side = side_file_path(index_file);
    std::string lock = side.substr(0, side.size() - 3) + "lock";
    if (lock == index_file) lock += ".lock";
    return lock;
}

void print_writer_wait(const std::string& index_file, const WriterLockHolder& holder) {
    os::print_err(busy_error(index_file, holder).text() + ", waiting\n");
}

os::Result<WriterLock> take_writer_lock(const std::string& index_file, std::string_view command,
                                        WriterRole role, const WriterWaitNotice& on_wait) {
    const std::string path = writer_lock_path(index_file);
    auto cannot = [&](os::Error e) {
        return std::unexpected(std::move(e).with_context("cannot lock the index:", path));
    };
    auto file = create_beside_index(path, BesideIndex::kept);
    if (!file) return cannot(std::move(file.error()));
    bool told = false;
    for (;;) {
        auto got = file->try_lock_exclusive();
        if (!got) return cannot(got.error());
        if (*got) break;
        WriterLockHolder holder = name_holder(*file);
        if (role == WriterRole::keeper || is_keeper(holder.command)) {
            return std::unexpected(busy_error(index_file, holder));
        }
        if (!told) {
            if (on_wait) on_wait(index_file, holder);
            told = true;
        }
        // Polled rather than blocked on, so that a keeper that takes the lock in between is
        // seen and refused instead of waited for.
        std::this_thread::sleep_for(kPollInterval);
    }
    const std::string line = std::to_string(os::process_id()) + " " + std::string(command) + "\n";
    if (auto r = file->replace_content(line); !r) return cannot(r.error());
    return WriterLock(std::move(*file), path);
}

WriterLockHolder read_writer_lock_holder(const std::string& index_file) {
    auto file = os::File::open_read(writer_lock_path(index_file));
    if (!file) return {};
    return live_holder(*file);
}

}  // namespace tarn
