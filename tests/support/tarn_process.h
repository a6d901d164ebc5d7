// Runs the tarn binary with standard output on something other than a file: /dev/full, a pipe
// whose reader has gone, a closed descriptor, a pipe read only once something has been done;
// optionally under an address-space limit.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace tarn_process {

// held_pipe: a pipe that is left unread until the first byte has come; then `on_output` runs
// (the process is blocked on the full pipe, or about to be) and the rest is read and kept.
enum class Stdout { file, full_disk, closed_pipe, closed, held_pipe };

struct Outcome {
    int exit_code = -1;
    std::string out;  // only for Stdout::file and Stdout::held_pipe
    std::string err;
};

inline Outcome run(const std::vector<std::string>& args, const std::string& index, Stdout mode,
                   size_t address_space_limit = 0,
                   const std::function<void()>& on_output = nullptr) {
    testing_support::TempDir io;
    const std::string out_path = io.file("out"), err_path = io.file("err");
    int pipe_fds[2] = {-1, -1};
    if (mode == Stdout::closed_pipe || mode == Stdout::held_pipe) {
        if (::pipe(pipe_fds) != 0) return {};
        // The reader is gone before the first write.
        if (mode == Stdout::closed_pipe) ::close(pipe_fds[0]);
    }
    std::vector<std::string> argv_s{TARN_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment with TARN_INDEX, built before the fork: the child of a process with
    // threads may only make system calls until it runs the binary.
    std::vector<std::string> env_s{"TARN_INDEX=" + index};
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("TARN_INDEX=")) env_s.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        switch (mode) {
            case Stdout::file:
                ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT, 0600), 1);
                break;
            case Stdout::full_disk:
                ::dup2(::open("/dev/full", O_WRONLY), 1);
                break;
            case Stdout::closed_pipe:
            case Stdout::held_pipe:
                ::dup2(pipe_fds[1], 1);
                break;
            case Stdout::closed:
                ::close(1);
                break;
        }
        if (address_space_limit != 0) {
            rlimit limit{address_space_limit, address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    std::string held;
    if (mode == Stdout::held_pipe) {
        char buffer[65536];
        bool first = true;
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, first ? 1 : sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            held.append(buffer, static_cast<size_t>(n));
            if (first && on_output) on_output();
            first = false;
        }
        ::close(pipe_fds[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome o;
    o.out = std::move(held);
    o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (mode == Stdout::file) o.out = testing_support::read_file(out_path);
    o.err = testing_support::read_file(err_path);
    return o;
}

}  // namespace tarn_process
