/*
 * Maps a regular file read-only and handles the case where its pages can no longer be read, for
 * instance after it was truncated: the kernel then sends SIGBUS at the access. A process-wide
 * handler compares the fault address with a small table of live mappings; on a match it prints
 * that mapping's message and exits with status 2, otherwise it passes the signal on. MappedFile
 * owns both the mapping and its table slot, and releases them together.
 */
#include "os/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace os {
namespace {

// What the SIGBUS handler knows of the live mappings; written before a range is published and
// read lock-free from the handler.
struct Slot {
    // Claims the slot; the handler does not look at it. A zero begin and end match no address, so
    // a claimed slot stays inert until its range is stored.
    std::atomic<bool> taken{false};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    // Plain fields, written before the range is stored with release and read after it was loaded
    // with acquire.
    const char* message = nullptr;
    size_t length = 0;
};

// Bounds the live non-empty mappings of the process; with eight in use, the next map fails with
// EMFILE.
constexpr int kSlots = 8;
Slot g_slots[kSlots];
struct sigaction g_previous {};
std::once_flag g_handler_once;

void on_sigbus(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : g_slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const uintptr_t end = slot.end.load(std::memory_order_acquire);
        // A positive si_code means the kernel raised it for a real fault. For a signal sent by
        // kill, si_addr is no fault address and must not be matched.
        if (info->si_code > 0 && address >= begin && address < end) {
            // Only async-signal-safe calls here.
            size_t done = 0;
            while (done < slot.length) {
                const ssize_t n = ::write(STDERR_FILENO, slot.message + done, slot.length - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::_exit(2);
        }
    }
    // Not ours: whoever handled it before does, or the default action.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction != nullptr)
            return g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        return g_previous.sa_handler(signal);
    }
    ::signal(SIGBUS, SIG_DFL);
    // A fault happens again on return; a signal sent by kill has to be sent again.
    if (info->si_code <= 0) ::raise(SIGBUS);
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    // SA_SIGINFO is what makes the kernel pass the fault address to the handler.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), slot_(other.slot_) {
    // The slot goes along with the mapping; were it left here, the destructor would withdraw the
    // new owner's range.
    other.data_ = nullptr;
    other.size_ = 0;
    other.slot_ = -1;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        slot_ = other.slot_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.slot_ = -1;
    }
    return *this;
}

MappedFile::~MappedFile() {
    release();
}

// The order matters: the range is withdrawn before its message is freed and before the pages are
// unmapped, and taken is cleared last so another map can't claim a slot still being emptied.
// Calling it again does nothing.
void MappedFile::release() {
    if (slot_ >= 0) {
        Slot& slot = g_slots[slot_];
        slot.end.store(0, std::memory_order_release);
        slot.begin.store(0, std::memory_order_release);
        delete[] slot.message;
        slot.message = nullptr;
        slot.taken.store(false, std::memory_order_release);
        slot_ = -1;
    }
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

// lost_message is written to standard error exactly as given, so it must bring its own line feed.
// The mapping outlives the File, as closing a descriptor does not unmap.
Result<MappedFile> MappedFile::map(const File& file, std::string lost_message) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return std::unexpected(Error::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error::invalid_data("not a regular file"));
    MappedFile mapped;
    const auto size = static_cast<uint64_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file gives an empty object without a slot.
    if (size == 0) return mapped;
    std::call_once(g_handler_once, install_handler);
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i) {
        bool expected = false;
        // The exchange succeeds for one thread only, so two concurrent maps can't get the same
        // slot.
        if (g_slots[i].taken.compare_exchange_strong(expected, true)) slot = i;
    }
    if (slot < 0) return std::unexpected(Error::from_errno(EMFILE));
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.fd(), 0);
    if (data == MAP_FAILED) {
        const int e = errno;
        // Nothing owns the slot yet, so it has to be given back by hand.
        g_slots[slot].taken.store(false, std::memory_order_release);
        return std::unexpected(Error::from_errno(e));
    }
    // Handed over before the message is allocated: if that throws, the destructor unmaps and frees
    // the slot.
    mapped.data_ = data;
    mapped.size_ = size;
    mapped.slot_ = slot;
    Slot& s = g_slots[slot];
    // Copied now because the handler may not allocate; it is not null-terminated, hence the
    // separate length.
    char* message = new char[lost_message.size()];
    std::memcpy(message, lost_message.data(), lost_message.size());
    s.message = message;
    s.length = lost_message.size();
    // Until end is stored it is 0 and nothing matches, so the handler never sees half a range.
    s.begin.store(reinterpret_cast<uintptr_t>(data), std::memory_order_release);
    s.end.store(reinterpret_cast<uintptr_t>(data) + size, std::memory_order_release);
    return mapped;
}

}  // namespace os
