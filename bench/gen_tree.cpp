// Makes a folder tree for the walk benchmark: 50 top folders of 999 folders each (50,000
// folders) holding 20 files each (999,000 files; other counts can be given), with names drawn
// from a fixed word list so that searches have common, rare and one-letter words to look for. Sizes
// are set sparsely, so the tree takes inodes but hardly any blocks. Same seed, same tree; an
// existing tree is kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tree_names.h"

namespace {

using tree_names::kExtensions;
using tree_names::kWords;

// Same seed, same tree.
tree_names::Random g_random{0x9E3779B97F4A7C15ull};

uint64_t next_random() {
    return g_random.next();
}

template <size_t N>
const char* pick(const char* const (&list)[N]) {
    return g_random.pick(list);
}

std::string file_name(uint64_t serial) {
    uint64_t r = next_random() % 1000;
    std::string name;
    if (r < 50) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "IMG_%04u.jpg",
                      static_cast<unsigned>(next_random() % 10000));
        name = buf;
    } else {
        name = pick(kWords);
        name += r < 500 ? "_" : " ";
        name += pick(kWords);
        if (next_random() % 10000 == 0) name += "_zebra";  // the rare word: about 100 files
        name += '_';
        name += std::to_string(serial % 9973);
        name += pick(kExtensions);
    }
    return name;
}

bool make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "gen_tree: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: gen_tree FOLDER [TOP_FOLDERS SUB_FOLDERS FILES]\n");
        return 2;
    }
    const std::string root = argv[1];
    // Each top folder holds SUB_FOLDERS folders of FILES files each.
    const int tops = argc == 5 ? std::atoi(argv[2]) : 50;
    const int subs = argc == 5 ? std::atoi(argv[3]) : 999;
    const int files = argc == 5 ? std::atoi(argv[4]) : 20;
    const std::string done = root + "/.complete";
    if (::access(done.c_str(), F_OK) == 0) return 0;
    if (!make_dir(root)) return 1;
    uint64_t serial = 0;
    for (int top = 0; top < tops; ++top) {
        std::string top_path = root + "/" + pick(kWords) + "-" + std::to_string(top);
        if (!make_dir(top_path)) return 1;
        for (int sub = 0; sub < subs; ++sub) {
            std::string folder = top_path + "/" + pick(kWords) + " " + std::to_string(sub);
            if (!make_dir(folder)) return 1;
            for (int f = 0; f < files; ++f) {
                std::string path = folder + "/" + file_name(serial++);
                int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0) {
                    std::fprintf(stderr, "gen_tree: cannot create %s: %s\n", path.c_str(),
                                 std::strerror(errno));
                    return 1;
                }
                if (::ftruncate(fd, static_cast<off_t>(next_random() % 5000000)) != 0) {
                    std::fprintf(stderr, "gen_tree: cannot size %s\n", path.c_str());
                }
                ::close(fd);
            }
        }
    }
    int fd = ::open(done.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    return 0;
}
