// The tree a benchmark reads: $TARN_BENCH_TREE when set, otherwise a small tree of `folders`
// folders holding `files` empty files each, made once under /tmp.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

inline std::string bench_tree(const std::string& name, int folders, int files) {
    if (const char* t = std::getenv("TARN_BENCH_TREE")) return t;
    const std::string small = "/tmp/" + name;
    const std::string last =
        small + "/d" + std::to_string(folders) + "/file_" + std::to_string(files) + ".txt";
    struct stat st {};
    if (::stat(last.c_str(), &st) != 0) {
        const std::string cmd = "mkdir -p " + small + " && cd " + small + " && for d in $(seq 1 " +
                                std::to_string(folders) + "); do mkdir -p d$d; for f in $(seq 1 " +
                                std::to_string(files) + "); do : > d$d/file_$f.txt; done; done";
        if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return small;
}
