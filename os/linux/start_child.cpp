// Child programs started with clone(CLONE_VM | CLONE_VFORK) and execve, so that the child can
// take another user's identity before it runs the program. The child shares this process's
// memory until execve: it makes only raw system calls there, and tells a failure through the
// plan it was given.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "os/child_wait.h"
#include "os/spawn.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern char** environ;

namespace os {
namespace {

struct ChildPlan {
    std::vector<const char*> candidates;  // paths to try for the program, in order
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_folder = nullptr;
    const ChildUser* user = nullptr;
    int error = 0;  // written by the child when it cannot run the program
};

// System calls made in the child. They go straight to the kernel: the library's functions may
// be replaced by a sanitizer's, whose bookkeeping lives in the memory the child shares.
long child_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return ::syscall(number, a, b, c, d);
}

[[noreturn]] void child_fail(ChildPlan* plan, int error) {
    plan->error = error;
    for (;;) child_call(SYS_exit_group, 127);
}

// The kernel's own layout of a signal action: the default action, no flags, an empty mask.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

// Standard input or output onto `null_fd`, without close-on-exec.
bool child_onto(int null_fd, int target) {
    if (null_fd == target) return child_call(SYS_fcntl, target, F_SETFD, 0) == 0;
    return child_call(SYS_dup3, null_fd, target, 0) == target;
}

int child_main(void* arg) {
    auto* plan = static_cast<ChildPlan*>(arg);
    // Every handler of the parent back to its default before any signal can be taken here: the
    // handlers would run on the parent's memory.
    const KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig < _NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            child_call(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, sizeof(uint64_t));
        }
    }
    const long null_fd =
        child_call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR | O_CLOEXEC);
    if (null_fd < 0) child_fail(plan, errno);
    if (!child_onto(static_cast<int>(null_fd), 0) || !child_onto(static_cast<int>(null_fd), 1)) {
        child_fail(plan, errno);
    }
    if (null_fd > 2) child_call(SYS_close, null_fd);
    if (plan->working_folder != nullptr &&
        child_call(SYS_chdir, reinterpret_cast<long>(plan->working_folder)) != 0) {
        child_fail(plan, errno);
    }
    if (plan->user != nullptr) {
        const ChildUser& u = *plan->user;
        if (child_call(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL) != 0 &&
            errno != EINVAL) {
            child_fail(plan, errno);
        }
        if (child_call(SYS_setgroups, static_cast<long>(u.groups.size()),
                       reinterpret_cast<long>(u.groups.data())) != 0 ||
            child_call(SYS_setresgid, u.gid, u.gid, u.gid) != 0 ||
            child_call(SYS_setresuid, u.uid, u.uid, u.uid) != 0) {
            child_fail(plan, errno);
        }
    }
    const uint64_t empty = 0;
    child_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&empty), 0,
               sizeof(uint64_t));
    int error = ENOENT;
    for (const char* path : plan->candidates) {
        child_call(SYS_execve, reinterpret_cast<long>(path), reinterpret_cast<long>(plan->argv),
                   reinterpret_cast<long>(plan->envp));
        // A program found but not runnable says more than the places where it was not found.
        if (errno != ENOENT && errno != ENOTDIR) error = errno;
    }
    child_fail(plan, error);
}

// The C library's own clone: a thread sanitizer replaces clone() with one that treats the child
// as a forked copy and records that in memory the parent shares with it.
using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);
CloneFunction library_clone() {
    static const CloneFunction function = [] {
        void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        void* found = libc != nullptr ? ::dlsym(libc, "clone") : nullptr;
        return found != nullptr ? reinterpret_cast<CloneFunction>(found) : &::clone;
    }();
    return function;
}

std::vector<std::string> program_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> out;
    for (;;) {
        const size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        out.push_back(dir.empty() ? program : dir + "/" + program);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::string_view env_name(std::string_view item) {
    return item.substr(0, item.find('='));
}

// This process's environment with `replace` items taking the place of those of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& replace) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view item(*e);
        bool replaced = false;
        for (const auto& r : replace) replaced = replaced || env_name(r) == env_name(item);
        if (!replaced) out.emplace_back(item);
    }
    out.insert(out.end(), replace.begin(), replace.end());
    return out;
}

class SystemStarter final : public ProgramStarter {
  public:
    SystemStarter(std::optional<ChildUser> user, bool display)
        : user_(std::move(user)), display_(display) {}

    Result<void> launch(const std::vector<std::string>& argv,
                        const ChildOptions& options) override {
        auto pid = start_child(argv, with_user(options));
        if (!pid) return std::unexpected(pid.error());
        reap_in_background(*pid);
        return {};
    }

    Result<std::optional<int>> run(const std::vector<std::string>& argv,
                                   const ChildOptions& options,
                                   std::chrono::milliseconds limit) override {
        auto pid = start_child(argv, with_user(options));
        if (!pid) return std::unexpected(pid.error());
        auto code = wait_program_for(*pid, limit);
        if (code && !code->has_value()) kill_program(*pid);
        return code;
    }

    bool reaches_display() const override { return display_; }

  private:
    ChildOptions with_user(ChildOptions options) const {
        options.user = user_;
        return options;
    }

    std::optional<ChildUser> user_;
    bool display_;
};

}  // namespace

Result<ChildUser> child_user_of(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (rc != 0) return std::unexpected(Error::from_errno(rc));
    if (found == nullptr) return std::unexpected(Error::invalid_data("no such user"));
    ChildUser user;
    user.uid = entry.pw_uid;
    user.gid = entry.pw_gid;
    user.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    user.name = entry.pw_name != nullptr ? entry.pw_name : "";
    int count = 32;
    std::vector<gid_t> groups(count);
    while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()) || count > 65536) {
            return std::unexpected(Error::invalid_data("cannot list the user's groups"));
        }
        groups.resize(count);
    }
    groups.resize(count);
    user.groups = std::move(groups);
    return user;
}

Result<pid_t> start_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty() || argv[0].empty()) return std::unexpected(Error::from_errno(EINVAL));
    // Everything the child needs is made here: it may not allocate.
    const std::vector<std::string> candidates = program_candidates(argv[0]);
    std::vector<std::string> replace = options.extra_env;
    if (options.user && !options.user->name.empty()) {
        replace.push_back("HOME=" + options.user->home);
        replace.push_back("USER=" + options.user->name);
        replace.push_back("LOGNAME=" + options.user->name);
    }
    const std::vector<std::string> env = child_environment(replace);
    std::vector<char*> argv_ptrs, env_ptrs;
    for (const auto& a : argv) argv_ptrs.push_back(const_cast<char*>(a.c_str()));
    argv_ptrs.push_back(nullptr);
    for (const auto& e : env) env_ptrs.push_back(const_cast<char*>(e.c_str()));
    env_ptrs.push_back(nullptr);

    ChildPlan plan;
    for (const auto& c : candidates) plan.candidates.push_back(c.c_str());
    plan.argv = argv_ptrs.data();
    plan.envp = env_ptrs.data();
    if (!options.working_folder.empty()) plan.working_folder = options.working_folder.c_str();
    if (options.user) plan.user = &*options.user;

    constexpr size_t kStack = 256 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(Error::from_errno(errno));
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = library_clone()(child_main, static_cast<char*>(stack) + kStack,
                                      CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // The child's first frame never returns: the address checker still marks its guards, and
    // would report the next mapping in this place as a stack overrun.
    ASAN_UNPOISON_MEMORY_REGION(stack, kStack);
#endif
    ::munmap(stack, kStack);
    if (pid < 0) return std::unexpected(Error::from_errno(clone_error));
    if (plan.error != 0) {
        (void)wait_program(pid);
        return std::unexpected(Error::from_errno(plan.error));
    }
    return pid;
}

void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] { (void)wait_program(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is reaped with this process instead.
    }
}

std::unique_ptr<ProgramStarter> system_program_starter(std::optional<ChildUser> user,
                                                       bool display) {
    return std::make_unique<SystemStarter>(std::move(user), display);
}

}  // namespace os
