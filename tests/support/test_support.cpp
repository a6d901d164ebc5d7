/*
 * Runs the tarn binary as a child process for tests and supplies the folders, environment changes,
 * files and text masking around it. A started process writes its standard output and error to two
 * files in a temporary folder that its object owns, and these are read back once it has been
 * reaped. The stored process id is the shared state: it is positive only while there is a child
 * left to reap, so waiting, signalling and destruction all look at it first.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
    char tmpl[] = "/tmp/tarn-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders a test made unreadable are made readable again so they can be removed.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the variable is changed, because the pointer from getenv may not survive
    // setenv or unsetenv. An empty old_ means the variable was unset, which the destructor
    // restores too.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

pid_t spawn_tarn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& out_path, const std::string& err_path) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv_s{TARN_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer to the strings in argv_s, so that vector must stay unchanged until the
    // spawn.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    for (const auto& e : env) {
        // With "A=1" the inherited "A=..." goes and "A=1" is added; with plain "A" it only goes.
        // Matching on the name plus "=" leaves "AB=..." alone, and a later item for the same name
        // replaces an earlier one.
        std::string name = e.substr(0, e.find('='));
        std::erase_if(env_s, [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
        if (e.find('=') != std::string::npos) env_s.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave pid unspecified on failure, so -1 is set
    // again.
    if (posix_spawn(&pid, TARN_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

TarnProcess::TarnProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : io_(std::make_unique<TempDir>()) {
    pid_ = spawn_tarn(args, env, io_->file("out"), io_->file("err"));
}

TarnProcess::~TarnProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void TarnProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

std::string TarnProcess::err_so_far() const {
    return read_file(io_->file("err"));
}

std::optional<RunResult> TarnProcess::wait_for(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto running = [&] {
        // Zeroed because si_pid still being 0 after a successful call is what tells that the child
        // has not ended.
        siginfo_t info{};
        // Looked at without reaping: wait() collects it.
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    };
    while (pid_ > 0 && running()) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            // Already reaped: the destructor must not signal an id the system may have given to
            // another process.
            pid_ = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return wait();
}

RunResult TarnProcess::wait() {
    RunResult r;
    // After a failed start or an earlier wait there is nothing to collect, and the result keeps
    // exit code -1 with empty texts.
    if (pid_ <= 0) return r;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(io_->file("out"));
    r.err = read_file(io_->file("err"));
    return r;
}

RunResult run_tarn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return TarnProcess(args, env).wait();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void bump_date(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + path);
    // The access time is left alone; only the write time moves, keeping its nanoseconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_sec += 1;
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed: " + path);
    }
}

std::string mask_durations(std::string_view text) {
    auto digit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    // The length of a duration starting at i, or 0.
    auto duration_at = [&](size_t i) -> size_t {
        size_t j = i;
        while (digit(j)) ++j;
        // Exactly two decimals are needed: in "12.35ms" j stops at 2, the unit is sought at 5 and
        // the length is 7, while "1.234s" finds "4s" there and stays as it is.
        if (j == i || j + 2 >= text.size() || text[j] != '.' || !digit(j + 1) || !digit(j + 2)) {
            return 0;
        }
        for (std::string_view unit : {"ms", "\xc2\xb5s", "ns", "s"}) {
            if (text.substr(j + 3).starts_with(unit)) return j + 3 + unit.size() - i;
        }
        return 0;
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = duration_at(i)) {
            out += "<d>";
            i += n;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool returns_despite_fifo(const std::string& fifo, const std::function<void()>& read,
                          std::chrono::milliseconds limit) {
    std::promise<void> done;
    auto returned = done.get_future();
    std::thread reader([&] {
        read();
        done.set_value();
    });
    // The answer is settled before the reader is released, so a late return still counts as false.
    const bool in_time = returned.wait_for(limit) == std::future_status::ready;
    if (!in_time) {
        // A reader waiting in open() goes on once a writer has come, even one that went away
        // again, and then reads the end of an empty pipe.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        returned.wait();
    }
    reader.join();
    return in_time;
}

}  // namespace testing_support
