// Tarn and bin/tarn in a folder of the build tree, which on a machine where root builds is a
// tree that only root may change, as the programs that pkexec and the login unit run must be;
// elsewhere the tests that need one skip.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/program_ownership.h"
#include "support/test_support.h"

namespace desktop_testing {

inline void make_program(const std::string& path, const std::string& text = "#!/bin/sh\n") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing_support::write_file(path, text);
    ::chmod(path.c_str(), 0755);
}

class RootOwnedProgram {
  public:
    // Stand-in scripts, or with `real` copies of the built Tarn and tarn.
    explicit RootOwnedProgram(bool real = false) {
        std::string pattern = std::string(DESKTOP_TEST_BUILD_DIR) + "/desktop-fixture-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
        ::mkdir((folder + "/bin").c_str(), 0755);
        program = folder + "/Tarn";
        console = folder + "/bin/tarn";
        if (real) {
            std::filesystem::copy_file(DESKTOP_TARN_BINARY, program);
            std::filesystem::copy_file(TARN_BINARY, console);
            ::chmod(program.c_str(), 0755);
            ::chmod(console.c_str(), 0755);
        } else {
            make_program(program);
            make_program(console);
        }
        reason = desktop::unsafe_program_reason({program, console});
    }
    ~RootOwnedProgram() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
    RootOwnedProgram(const RootOwnedProgram&) = delete;
    RootOwnedProgram& operator=(const RootOwnedProgram&) = delete;

    std::string folder, program, console;
    std::optional<std::string> reason = "no folder";
};

#define NEED_ROOT_OWNED(p) \
    if ((p).reason) GTEST_SKIP() << "needs a tree only root may change: " << *(p).reason

}  // namespace desktop_testing
