/*
 * Starts programs with posix_spawnp and waits for them. Children get default signal handling and
 * an empty mask, whatever this process has set for itself. Exit states become one number, as in a
 * shell: the exit code, or 128 plus the signal that ended the program. A started child stays a
 * zombie after it ends until one of the waits here or reap_in_background collects it.
 */
#include "os/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace os {

Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(Error::from_errno(EINVAL));
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    // Ignored and blocked signals survive exec. Since process_start ignores SIGPIPE and blocks the
    // other three, a child would otherwise not react to them.
    for (int sig : {SIGPIPE, SIGINT, SIGHUP, SIGTERM}) sigaddset(&defaults, sig);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.null_stdio) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!options.working_folder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    }

    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call; the array must end
    // with a null.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view item(*e);
        const std::string_view name = item.substr(0, item.find('='));
        bool replaced = false;
        for (const auto& x : options.extra_env) {
            // Compares whole names: for HOME the item "HOME=/a" matches, but "HOMEPAGE=x" does
            // not, having no '=' after the fourth character.
            if (x.size() > name.size() && x.compare(0, name.size(), name) == 0 &&
                x[name.size()] == '=') {
                replaced = true;
            }
        }
        if (!replaced) env.push_back(*e);
    }
    // Added after the inherited variables of the same names were left out, so the child sees one
    // value for each replaced name.
    for (const auto& e : options.extra_env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns its error code directly, so errno is not consulted.
    if (rc != 0) return std::unexpected(Error::from_errno(rc));
    return pid;
}

Result<int> wait_program(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(Error::from_errno(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A program ended by SIGKILL, signal 9, gives 137.
    return 128 + WTERMSIG(status);
}

namespace {

std::string command_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

// Gives the exit code if the launcher ends first, or an empty value once it has become another
// program. It tells the two apart by polling the child's command name, which exec changes while
// the pid stays the same.
Result<std::optional<int>> wait_exit_or_exec(pid_t pid, const std::string& launcher,
                                             std::chrono::milliseconds poll) {
    // The kernel keeps the first 15 bytes of the file name.
    const std::string expected = launcher.substr(launcher.rfind('/') + 1).substr(0, 15);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child is still running, which leads on to the name check.
        const pid_t rc = ::waitpid(pid, &status, WNOHANG);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return std::unexpected(Error::from_errno(errno));
        if (rc == pid) {
            if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
            return std::optional<int>(128 + WTERMSIG(status));
        }
        if (command_name(pid) != expected) {
            // From here the background thread collects the child, so the caller must not wait for
            // this pid itself.
            reap_in_background(pid);
            return std::optional<int>();
        }
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace os
