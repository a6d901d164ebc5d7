/*
 * Lists one folder by reading raw directory records in large blocks and handing each entry, with
 * its type, size and time, to a visitor. The folder is opened once and entries are looked up
 * relative to that descriptor, so renaming the folder midway does no harm and long paths work.
 * Entries arrive in the order the kernel gives them, and an error may follow some already
 * delivered. Failures can also be set per folder in a mutex-guarded table, which a listing
 * consults once at its start.
 */
#include "os/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "os/file.h"

namespace os {
namespace {

// Large enough that a folder of a few thousand entries comes in one call.
constexpr size_t kBufferBytes = 128 * 1024;

struct Fault {
    // How many entries are delivered before the failure; 0 fails before the folder is even opened.
    size_t after = 0;
    int code = 0;
};

// Lets listings skip the mutex while no fault is set.
std::atomic<bool> g_any_fault{false};

std::mutex& fault_mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, Fault, std::less<>>& faults() {
    static std::map<std::string, Fault, std::less<>> f;
    return f;
}

// Returns a copy, so the caller can use it after the lock is gone and the table may change
// meanwhile. The folder must match the set string exactly; "/a" and "/a/" differ.
std::optional<Fault> fault_for(const std::string& folder) {
    if (!g_any_fault.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(fault_mutex());
    auto it = faults().find(folder);
    if (it == faults().end()) return std::nullopt;
    return it->second;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a folder without following a final link. A path beyond PATH_MAX is opened through
// its leading folders, each piece short enough for one call.
int open_folder(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    if (path.size() < PATH_MAX) return ::openat(AT_FDCWD, path.c_str(), kFlags);
    int dir = AT_FDCWD;
    size_t pos = 0;
    std::string piece;
    // PATH_MAX counts the final null, so a remainder of PATH_MAX - 1 bytes or fewer fits in one
    // call.
    while (path.size() - pos >= PATH_MAX) {
        // Searching back from pos + PATH_MAX - 2 keeps the piece at that many bytes less pos at
        // most. With PATH_MAX 4096, a piece has up to 4094 bytes plus its null.
        size_t cut = path.rfind('/', pos + PATH_MAX - 2);
        // No slash within reach means a single name is too long for any call.
        if (cut == std::string::npos || cut < pos) {
            if (dir != AT_FDCWD) ::close(dir);
            errno = ENAMETOOLONG;
            return -1;
        }
        if (cut == pos && pos > 0) {  // an empty name between two slashes
            pos = cut + 1;
            continue;
        }
        piece.assign(path, pos, cut - pos);
        // When the only slash in reach is the leading one, the piece is empty; opening "/" keeps
        // the rest relative to the root.
        const char* name = cut == 0 ? "/" : piece.c_str();
        // O_PATH needs only search permission on the leading folders, not read permission. Links
        // are followed here, as they would be in the middle of an ordinary path.
        int next = ::openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
        int e = errno;
        // The new descriptor no longer needs its parent, so just one is held at a time.
        if (dir != AT_FDCWD) ::close(dir);
        if (next < 0) {
            errno = e;
            return -1;
        }
        dir = next;
        pos = cut + 1;
    }
    int fd = ::openat(dir, path.c_str() + pos, kFlags);
    int e = errno;
    if (dir != AT_FDCWD) ::close(dir);
    errno = e;
    return fd;
}

// The record layout getdents64 writes. Records vary in length, so the next one is found by
// d_reclen, not by sizeof.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Allocated as 64-bit words so that the records' 64-bit fields are aligned. Because the thread
// shares it, a visitor must not list another folder on the same thread while a listing is running.
char* listing_buffer() {
    // One per thread, kept for the thread's life: listings run by the thousand.
    thread_local std::unique_ptr<uint64_t[]> buffer(new uint64_t[kBufferBytes / 8]);
    return reinterpret_cast<char*>(buffer.get());
}

}  // namespace

Result<void> list_folder_entries(const std::string& folder, FolderVisitor& visitor) {
    std::optional<Fault> fault = fault_for(folder);
    if (fault && fault->after == 0) return std::unexpected(Error::from_errno(fault->code));
    Fd dir(open_folder(folder));
    if (dir.fd < 0) return std::unexpected(Error::from_errno(errno));
    struct stat own {};
    if (::fstat(dir.fd, &own) != 0) return std::unexpected(Error::from_errno(errno));
    // An entry on another device than its folder is a mount root.
    const unsigned own_major = major(own.st_dev), own_minor = minor(own.st_dev);

    char* buffer = listing_buffer();
    size_t listed = 0;
    for (;;) {
        long n = ::syscall(SYS_getdents64, dir.fd, buffer, kBufferBytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::from_errno(errno));
        }
        if (n == 0) return {};
        for (long pos = 0; pos < n;) {
            auto* d = reinterpret_cast<LinuxDirent64*>(buffer + pos);
            pos += d->d_reclen;
            const char* name = d->d_name;
            // Skips "." and ".." but keeps other names that begin with a dot.
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            // Tested before the next entry is delivered, so with after = 2 the third one triggers
            // it. A folder with no more than after entries lists normally.
            if (fault && listed == fault->after) {
                return std::unexpected(Error::from_errno(fault->code));
            }
            ListedEntry e;
            // The view points into the shared buffer; a visitor that keeps the name must copy it.
            e.name = std::string_view(name);
            struct statx sx {};
            if (::statx(dir.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT,
                        STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) == 0) {
                e.is_dir = S_ISDIR(sx.stx_mode);
                e.is_symlink = S_ISLNK(sx.stx_mode);
                // The attribute also catches a bind mount from the same device. The device
                // comparison covers kernels that do not report the attribute.
                e.mount_root = ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                                (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) ||
                               sx.stx_dev_major != own_major || sx.stx_dev_minor != own_minor;
                e.size = sx.stx_size;
                e.mtime_ns = timestamp_ns(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
            } else if (errno == ENOENT) {
                continue;  // removed since the folder was read
            } else {
                // Listed but not searchable: what the folder itself says.
                e.is_dir = d->d_type == DT_DIR;
                // Size, time and mount_root keep their defaults here, and a file system that
                // reports no type leaves both flags false.
                e.is_symlink = d->d_type == DT_LNK;
            }
            visitor.entry(e);
            ++listed;
        }
    }
}

void inject_listing_fault(const std::string& folder, size_t after, int code) {
    std::lock_guard lock(fault_mutex());
    faults()[folder] = Fault{after, code};
    // Set after the table is filled and still under the lock, so a listing that sees the flag
    // finds the fault.
    g_any_fault.store(true, std::memory_order_release);
}

void clear_listing_faults() {
    std::lock_guard lock(fault_mutex());
    faults().clear();
    g_any_fault.store(false, std::memory_order_release);
}

}  // namespace os
