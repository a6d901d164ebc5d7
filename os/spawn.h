// Starting programs: an argv array, never a shell string. The child gets the default signal
// actions and an empty mask, undoing what this process ignores and blocks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/error.h"

namespace os {

struct SpawnOptions {
    std::string working_folder;          // empty: this process's
    bool null_stdio = false;             // standard streams to /dev/null
    std::vector<std::string> extra_env;  // "NAME=value" items that replace or add to this
                                         // process's environment
};

// Starts argv[0] (looked up in PATH when it has no '/') through posix_spawn and returns its
// process id.
Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child and returns its exit code (128 + signal when a signal ended it).
Result<int> wait_program(pid_t pid);

// A user a child program runs as, when it is not this process's own.
struct ChildUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
    std::string home;           // from the user database; HOME, USER and LOGNAME follow it
    std::string name;
};

// The user's group, supplementary groups, home and name from the user database.
Result<ChildUser> child_user_of(uid_t uid);

struct ChildOptions {
    std::string working_folder;          // empty: this process's
    std::vector<std::string> extra_env;  // "NAME=value" items added to this process's environment
    // Set: the child takes this user's groups, group and user (and drops ambient capabilities)
    // before it runs the program; a child that cannot is reported as not started.
    std::optional<ChildUser> user;
};

// Starts argv[0] (looked up in PATH when it has no '/') with clone(CLONE_VM | CLONE_VFORK) and
// execve; posix_spawn cannot change the user. Standard input and output are /dev/null, standard
// error is this process's; the signal mask is empty and every signal has its default action.
// The error of a child that could not run the program is the caller's error.
Result<pid_t> start_child(const std::vector<std::string>& argv, const ChildOptions& options);

// Reaps the child on a thread of its own once it ends, so that nothing waits for it here.
void reap_in_background(pid_t pid);

// The programs a service starts for its user: the browser, the file manager, the trash. Shared
// by every connection thread, so both calls are safe from many threads. Tests use a fake.
class ProgramStarter {
  public:
    virtual ~ProgramStarter() = default;
    // Starts the program and leaves it running (it is reaped when it ends).
    virtual Result<void> launch(const std::vector<std::string>& argv,
                                const ChildOptions& options) = 0;
    // Starts the program and waits at most `limit` for it: its exit code, or nullopt when it was
    // still running at the limit (it is then killed, and reaped on another thread).
    virtual Result<std::optional<int>> run(const std::vector<std::string>& argv,
                                           const ChildOptions& options,
                                           std::chrono::milliseconds limit) = 0;
    // Whether the programs it starts find a display of the user's session to show a window on:
    // without one, a program started to show something has nowhere to show it.
    virtual bool reaches_display() const = 0;
};

// Starts programs with start_child, as `user` when one is given (ignoring the user of the
// options), else as this process's own user; `display` says whether they find a display.
std::unique_ptr<ProgramStarter> system_program_starter(std::optional<ChildUser> user, bool display);

// Waits until the child either ends (its exit code) or runs another program in its place (none;
// it is then reaped in the background): a launcher such as pkexec that replaces itself with the
// program once it is allowed to. Looks every `poll` at the child's command name, which is
// `launcher` (the file name it was started by) until it runs another program; a name that cannot
// be read counts as another program.
Result<std::optional<int>> wait_exit_or_exec(pid_t pid, const std::string& launcher,
                                             std::chrono::milliseconds poll);

}  // namespace os
