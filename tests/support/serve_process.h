// A real `tarn serve` for tests: its own index, HOME and XDG_DATA_HOME, started with -p 0 and
// found through the first line it prints; and a raw HTTP client that sends exact bytes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/socket.h"
#include "support/test_support.h"
#include "table/writer_lock.h"

extern char** environ;

namespace serve_test {

using Clock = std::chrono::steady_clock;

// A home with a data folder, a small tree and its index built by `tarn index`.
struct ServeHome {
    testing_support::TempDir dir;
    std::string index = dir.file("data/Tarnwell/index.tarn");
    std::string service_json = dir.file("data/Tarnwell/service.json");
    std::string tree = dir.file("tree");

    std::vector<std::string> env() const {
        return {"TARN_INDEX=" + index, "HOME=" + dir.path(), "XDG_DATA_HOME=" + dir.file("data"),
                "TARN_VERBOSE",        "TARN_TEST_SEAM",     "DISPLAY",
                "WAYLAND_DISPLAY"};
    }

    // Files "alpha report.txt", "beta report.md", "gamma.txt" and folder "docs".
    void build_index() const {
        std::filesystem::create_directories(tree + "/docs");
        testing_support::write_file(tree + "/docs/alpha report.txt", "aaaa");
        testing_support::write_file(tree + "/docs/beta report.md", "bb");
        testing_support::write_file(tree + "/gamma.txt", "g");
        auto r = testing_support::run_tarn({"index", tree}, env());
        if (r.exit_code != 0) throw std::runtime_error("tarn index failed: " + r.err);
    }
};

struct Answer {
    std::string head;  // up to and including the empty line
    std::string status_line;
    std::string body;
    bool complete = false;
};

// A client that writes exact bytes and reads answers framed by Content-Length.
class RawClient {
  public:
    explicit RawClient(uint16_t port) {
        auto s = os::connect_loopback(port, 2000);
        if (s) socket_ = std::move(*s);
        if (socket_.is_open()) (void)os::set_receive_timeout(socket_, 5000);
    }
    bool connected() const { return socket_.is_open(); }
    bool send(std::string_view bytes) {
        return os::send_all(socket_, bytes.data(), bytes.size()).has_value();
    }
    // One answer; `complete` false when the connection ended first.
    Answer read_answer() {
        Answer a;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return a;
        }
        a.head = buffer_.substr(0, end + 4);
        a.status_line = a.head.substr(0, a.head.find("\r\n"));
        size_t length = 0;
        const std::string key = "Content-Length: ";
        if (size_t at = a.head.find(key); at != std::string::npos) {
            length = std::stoul(a.head.substr(at + key.size()));
        }
        while (buffer_.size() < end + 4 + length) {
            if (!fill()) return a;
        }
        a.body = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        a.complete = true;
        return a;
    }
    Answer request(std::string_view bytes) {
        send(bytes);
        return read_answer();
    }
    // True when the service closes the connection within `ms` without sending anything more.
    bool closed_within(int ms) {
        (void)os::set_receive_timeout(socket_, ms);
        char c;
        auto n = os::receive(socket_, &c, 1);
        return n.has_value() && *n == 0 && buffer_.empty();
    }
    const os::Socket& socket() const { return socket_; }

  private:
    bool fill() {
        char chunk[65536];
        auto n = os::receive(socket_, chunk, sizeof chunk);
        if (!n || *n == 0) return false;
        buffer_.append(chunk, *n);
        return true;
    }
    os::Socket socket_;
    std::string buffer_;
};

class ServeProcess {
  public:
    ServeProcess(const std::vector<std::string>& args, const std::vector<std::string>& env)
        : io_(std::make_unique<testing_support::TempDir>()) {
        pid_ = testing_support::spawn_tarn(args, env, out_path(), err_path());
    }
    ~ServeProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // The first line of standard output, waited for up to 30 s; empty when none came.
    std::string first_line() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            const std::string out = testing_support::read_file(out_path());
            const size_t lf = out.find('\n');
            if (lf != std::string::npos) return out.substr(0, lf);
            if (exited()) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    // The port the first line names, once the service has answered there (so service.json is
    // written too); 0 when there is none.
    uint16_t port() {
        if (port_ != 0) return port_;
        auto line = nlohmann::json::parse(first_line(), nullptr, false);
        if (!line.is_object() || !line.contains("port")) return 0;
        const auto port = line["port"].get<uint16_t>();
        if (!RawClient(port).request("GET /status HTTP/1.1\r\n\r\n").complete) return 0;
        port_ = port;
        return port_;
    }
    int pid() const { return pid_; }
    // Waits up to 30 s for the index's writer lock to name this process: from then on it holds
    // the lock, and a stop is handled as its own.
    bool holds_writer_lock(const std::string& index_file) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (tarn::read_writer_lock_holder(index_file).pid != pid_) {
            if (exited() || Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Waits up to `seconds` for the exit; the process is killed after that and the exit code
    // is then -1.
    testing_support::RunResult wait(int seconds = 20) {
        testing_support::RunResult r;
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (!exited() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!exited()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            status_ = -1;
        }
        pid_ = -1;
        r.exit_code = status_ < 0          ? -1
                      : WIFEXITED(status_) ? WEXITSTATUS(status_)
                                           : 128 + WTERMSIG(status_);
        r.out = testing_support::read_file(out_path());
        r.err = testing_support::read_file(err_path());
        return r;
    }
    std::string err() const { return testing_support::read_file(err_path()); }

  private:
    std::string out_path() const { return io_->file("out"); }
    std::string err_path() const { return io_->file("err"); }
    bool exited() {
        if (pid_ <= 0) return true;
        if (reaped_) return true;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
    }
    std::unique_ptr<testing_support::TempDir> io_;
    int pid_ = -1;
    uint16_t port_ = 0;
    int status_ = 0;
    bool reaped_ = false;
};

inline std::string get(std::string_view target, std::string_view headers = "") {
    return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) + "\r\n";
}

inline std::string post(std::string_view target, std::string_view body,
                        std::string_view headers = "") {
    return "POST " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace serve_test
