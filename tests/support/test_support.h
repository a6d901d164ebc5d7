// Helpers shared by the tests: temporary folders, environment overrides, running the binary.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace testing_support {

// A fresh folder under /tmp, removed with its content when dropped.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The tarn binary running with `args` and extra environment "NAME=value" items (a name without
// "=" is removed); stdin is empty, stdout and stderr are kept. Killed when dropped unwaited.
class TarnProcess {
  public:
    TarnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    ~TarnProcess();
    TarnProcess(const TarnProcess&) = delete;
    TarnProcess& operator=(const TarnProcess&) = delete;

    void signal(int sig);
    RunResult wait();
    // The same, or nothing (and the process is killed) when it has not ended within `limit`.
    std::optional<RunResult> wait_for(std::chrono::milliseconds limit);
    int pid() const { return pid_; }
    // What the process has written on standard error so far.
    std::string err_so_far() const;

  private:
    std::unique_ptr<TempDir> io_;
    int pid_ = -1;
};

// Runs the tarn binary with `args` and extra environment "NAME=value" items; stdin is empty.
RunResult run_tarn(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// Starts the tarn binary with `args`, the environment changed by `env` ("NAME=value" sets,
// "NAME" unsets), standard input on /dev/null and the outputs into the two files; -1 when it
// cannot start.
pid_t spawn_tarn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& out_path, const std::string& err_path);

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

// Moves a file's or folder's last-write time on by one second (a link's own time), so that a
// change made within the clock tick of a read is seen; throws when it cannot.
void bump_date(const std::string& path);

// The text with every duration ("12.35ms", "1.50s") replaced by "<d>".
std::string mask_durations(std::string_view text);

// Runs `read`, which opens the FIFO at `fifo`, on a thread of its own: true when it returns
// within `limit`. Otherwise the FIFO is opened for writing too, so that the read can end, and
// the answer is false.
bool returns_despite_fifo(const std::string& fifo, const std::function<void()>& read,
                          std::chrono::milliseconds limit);

// Settings as main builds them, for an index file at `index_path`.
inline tarn::Settings settings_for(const std::string& index_path, bool verbose = false) {
    tarn::Settings settings;
    settings.index_path = index_path;
    settings.verbose = verbose;
    return settings;
}

}  // namespace testing_support
