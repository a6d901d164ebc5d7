// Writes a realistic index file for the search benchmark: N entries (default 10,000,000) under
// two roots, folders about ten deep, names made of words from a list in mixed case with digits,
// separators, extensions and some non-ASCII text, and a mean name length of 15 to 20 bytes.
//
//   gen_index OUTPUT [N]
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>

#include "os/file.h"
#include "table/index_file.h"
#include "table/table.h"
#include "tree_names.h"

namespace {

// More words than the benchmark trees share, with some in other scripts, so that names are as
// varied as on a real disk.
const char* const kMoreWords[] = {
    "document", "final",   "library", "util",    "helper",  "server", "client",   "school",
    "cache",    "debug",   "version", "schema",  "slides",  "thesis", "chapter",  "figure",
    "sample",   "record",  "session", "profile", "account", "order",  "receipt",  "ticket",
    "garden",   "kitchen", "house",   "car",     "bike",    "river",  "mountain", "forest",
    "window",   "button",  "layout",  "style",   "script",  "widget", "handler",  "parser",
    "lexer",    "render",  "engine",  "network", "socket",  "thread", "buffer",   "stream",
    "vector",   "matrix",  "graph",   "tree",    "node",    "edge",   "queue",    "old",
    "new",      "copy",    "temp",    "misc",    "stuff",   "work",   "personal", "shared",
    "public",   "private", "home",    "office",  "game",    "save"};
const char* const kOtherScripts[] = {
    "caf\u00e9",    "r\u00e9sum\u00e9", "\u00dcbersicht",
    "na\u00efve",   "stra\u00dfe",      "\u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442",
    "\u5199\u771f", "\u00c5rsrapport"};

const char* const kFolderWords[] = {
    "src",  "include", "docs",   "projects", "photos",    "music",    "videos", "downloads",
    "lib",  "tests",   "assets", "build",    "config",    "data",     "backup", "archive",
    "work", "home",    "share",  "Desktop",  "Documents", "Pictures", "tmp",    "vendor",
};

// Weighted: common types appear more often.
const char* const kExtensions[] = {
    ".txt", ".txt",  ".jpg",  ".jpg", ".jpg",  ".png", ".png", ".cpp", ".cpp", ".h",    ".h",
    ".pdf", ".docx", ".xlsx", ".mp3", ".json", ".xml", ".log", ".py",  ".js",  ".html", ".css",
    ".zip", ".gz",   ".md",   ".csv", ".mp4",  ".svg", ".o",   ".so",  ".rs",  ".go",   ".JPG",
    ".PNG", ".TXT",  ".Pdf",  ".ini", ".yaml", ".bak", ".tmp", ".dat", ".bin",
};

// All draws come from one generator, so a name depends on the seed and on every call made before
// it. Adding or reordering a draw changes all later names.
class NameMaker {
  public:
    explicit NameMaker(uint64_t seed) : rng_(seed) {}

    std::string file() {
        // One draw decides both special cases: 0 to 7 gives a camera name (0.8 %), and 999
        // followed by a 1 in 100 draw adds the rare word, about one file name in 100,000.
        uint32_t r = rng_() % 1000;
        if (r < 8) return camera_name();
        std::string name = words(1 + rng_() % 3);
        if (r == 999 && rng_() % 100 == 0) name.append("_quokka");  // the rare word
        name.append(ext());
        return name;
    }
    std::string folder() {
        // Nothing checks for repeats, so two folders with the same parent can get the same name.
        if (rng_() % 3 == 0) return kFolderWords[rng_() % std::size(kFolderWords)];
        return words(1 + rng_() % 2);
    }

  private:
    std::string ext() { return kExtensions[rng_() % std::size(kExtensions)]; }

    std::string camera_name() {
        char buf[32];
        std::snprintf(buf, sizeof buf, "IMG_%04u.%s", static_cast<unsigned>(rng_() % 10000),
                      rng_() % 2 ? "JPG" : "jpg");
        return buf;
    }

    std::string word() {
        const size_t shared = std::size(tree_names::kWords), more = std::size(kMoreWords);
        // One draw covers the three lists as if they stood end to end, so each word is equally
        // likely. A pick of shared + 3 is kMoreWords[3], "util".
        const size_t pick = rng_() % (shared + more + std::size(kOtherScripts));
        std::string w = pick < shared          ? tree_names::kWords[pick]
                        : pick < shared + more ? kMoreWords[pick - shared]
                                               : kOtherScripts[pick - shared - more];
        // One word in six is capitalised, one in six is put in upper case and the rest stay as
        // listed. Only the bytes a to z change, so multi-byte letters stay intact: "café" becomes
        // "CAFé".
        switch (rng_() % 6) {
            case 0:
                if (w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
                break;
            case 1:
                for (char& c : w) {
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                }
                break;
            default:
                break;
        }
        return w;
    }

    std::string words(uint32_t count) {
        static const char* const kJoins[] = {"_", "-", " ", ""};
        // Drawn once per name, so three words share the same joiner; the empty one runs them
        // together.
        const char* join = kJoins[rng_() % std::size(kJoins)];
        std::string name = word();
        for (uint32_t i = 1; i < count; ++i) name.append(join).append(word());
        // One name in five ends in a year from 2000 to 2025, and one in five in a number from 0 to
        // 99 with no separator.
        switch (rng_() % 5) {
            case 0:
                name.append("_").append(std::to_string(2000 + rng_() % 26));
                break;
            case 1:
                name.append(std::to_string(rng_() % 100));
                break;
            default:
                break;
        }
        return name;
    }

    std::mt19937_64 rng_;
};

// Breadth first, as a walker hands on batches: a folder's entries stand together.
void fill_root(tarn::Table& t, uint32_t root, uint32_t count, NameMaker& names,
               std::mt19937_64& rng) {
    struct Pending {
        uint32_t entry;
        uint32_t depth;
    };
    std::deque<Pending> folders{{root, 0}};
    // A table size, not a number of entries to add: what is already in the table counts, so a
    // second root starts from the current size.
    const uint32_t target = t.size() + count;
    while (!folders.empty() && t.size() < target) {
        const Pending f = folders.front();
        folders.pop_front();
        // Up to 7 subfolders, 3.5 on average, so the queue tends to grow until the depth limit.
        // The root has depth 0 and folders at depth 10 get only files.
        const uint32_t subfolders = f.depth < 10 ? static_cast<uint32_t>(rng() % 8) : 0;
        const uint32_t files = static_cast<uint32_t>(rng() % 29);
        for (uint32_t i = 0; i < subfolders && t.size() < target; ++i) {
            uint32_t e =
                t.push_entry(f.entry, names.folder(), tarn::kFolder, 0,
                             1500000000000000000 + static_cast<int64_t>(rng() % (1ull << 58)));
            // The index returned by push_entry becomes the parent of this folder's own entries
            // when its turn comes.
            folders.push_back({e, f.depth + 1});
        }
        for (uint32_t i = 0; i < files && t.size() < target; ++i) {
            t.push_entry(f.entry, names.file(), 0, rng() % (1u << 24),
                         1500000000000000000 + static_cast<int64_t>(rng() % (1ull << 58)));
        }
        // A folder left without children still needs its turn when the queue runs dry.
        if (folders.empty() && t.size() < target) folders.push_back({root, 0});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gen_index OUTPUT [ENTRIES]\n");
        return 2;
    }
    const uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
    tarn::Table t;
    // An estimate of 18 bytes per name, to avoid repeated copying while these large buffers grow.
    t.names.reserve(n * 18);
    t.folded.reserve(n * 18);
    // Names and tree shape use separate generators, so a change to the word lists or to the draws
    // in NameMaker leaves the folder structure, sizes and times as they were.
    NameMaker names(42);
    std::mt19937_64 rng(7);
    // Seven tenths of the entries go under the first root: 7,000,000 of the default 10,000,000.
    // The root's own entry is one of them, hence the count less one below.
    const uint32_t main_count = static_cast<uint32_t>(n * 7 / 10);
    uint32_t root = t.add_root("/", "ext4");
    fill_root(t, root, main_count - 1, names, rng);
    uint32_t data = t.push_entry(tarn::kNoEntry, "/mnt/data", tarn::kFolder, 0, 0);
    // The record holds the index of the root's entry, so the entry has to be pushed first.
    t.root_records.push_back(tarn::RootRecord{"ext4", {}, 0, data});
    // Taken after the second root was pushed, the difference is exactly what is left to reach N,
    // and fill_root stops at that size.
    fill_root(t, data, static_cast<uint32_t>(n) - t.size(), names, rng);

    const std::string bytes = tarn::serialize_index(t);
    auto file = os::File::create_private(argv[1]);
    // The close is checked too, since a write error may be reported only then.
    if (!file || !file->write_all(bytes.data(), bytes.size()) || !file->close()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // The 1 taken off the mean allows for one byte per entry in the buffer that is not part of the
    // name.
    std::printf("%u entries, mean name length %.1f bytes, %zu bytes written to %s\n", t.size(),
                static_cast<double>(t.names.size()) / t.size() - 1, bytes.size(), argv[1]);
    return 0;
}
