// Helpers shared by the tests: temporary folders, environment overrides, running the binary.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Runs the tarn binary with `args` and extra environment "NAME=value" items; stdin is empty.
RunResult run_tarn(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);

}  // namespace testing_support
