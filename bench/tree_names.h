// The names of the benchmark trees: a fixed word list and a random source that gives the same
// sequence on every machine, so that searches have common, rare and one-letter words to find.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tree_names {

inline const char* const kWords[] = {
    "report", "photo",   "invoice", "draft",  "summary", "notes",    "budget", "backup",
    "config", "image",   "letter",  "music",  "video",   "archive",  "readme", "project",
    "index",  "build",   "test",    "main",   "module",  "release",  "scan",   "chart",
    "family", "holiday", "meeting", "plan",   "sketch",  "contract", "data",   "log",
    "table",  "export",  "import",  "manual", "review",  "screen",   "theme",  "travel",
};
inline const char* const kExtensions[] = {".txt",  ".jpg", ".pdf", ".cpp", ".md",   ".png",
                                          ".xlsx", ".mp3", ".log", ".h",   ".json", ".docx"};

// splitmix64 from a seed.
struct Random {
    uint64_t state;

    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    template <size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[next() % N];
    }
};

}  // namespace tree_names
