// Runs a command and, at the moment it ends, sums the private memory of its mappings: what the
// process itself made (heap, stacks, written pages), apart from the pages of one file it maps
// (the index file, shared with the page cache). Also says how much of that file was mapped in.
//
//   exit_memory FILE COMMAND [ARGUMENT...]
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Sums {
    long private_kb = 0;    // Private_Clean + Private_Dirty outside the file
    long anonymous_kb = 0;  // Anonymous outside the file
    long file_rss_kb = 0;   // resident pages of the file's mapping
};

Sums read_smaps(pid_t pid, const std::string& file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    Sums sums;
    bool in_file = false;
    std::string line;
    while (std::getline(in, line)) {
        // A mapping's first line: "start-end perms offset dev inode [path]".
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find('-') < line.find(' ')) {
            const size_t slash = line.find('/');
            in_file = slash != std::string::npos && line.substr(slash) == file;
            continue;
        }
        std::istringstream fields(line);
        std::string key;
        long kb = 0;
        fields >> key >> kb;
        if (in_file) {
            if (key == "Rss:") sums.file_rss_kb += kb;
        } else if (key == "Private_Clean:" || key == "Private_Dirty:") {
            sums.private_kb += kb;
        } else if (key == "Anonymous:") {
            sums.anonymous_kb += kb;
        }
    }
    return sums;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: exit_memory FILE COMMAND [ARGUMENT...]\n");
        return 2;
    }
    char resolved[4096];
    if (realpath(argv[1], resolved) == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    const std::string file = resolved;
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    Sums sums;
    bool seen = false;
    for (;;) {
        if (waitpid(child, &status, 0) < 0) break;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        int signal = 0;
        if (WIFSTOPPED(status)) {
            if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                // Stopped on its way out, the address space still whole.
                sums = read_smaps(child, file);
                seen = true;
            } else if (WSTOPSIG(status) != SIGTRAP && WSTOPSIG(status) != SIGSTOP) {
                signal = WSTOPSIG(status);
            }
        }
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    }
    if (!seen) {
        std::fprintf(stderr, "exit_memory: the command's end was not seen\n");
        return 2;
    }
    std::printf("%ld %ld %ld\n", sums.private_kb, sums.anonymous_kb, sums.file_rss_kb);
    return 0;
}
