// The search and stats commands of the real binary against small saved index files, output
// checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "search/sample_table.h"
#include "support/tarn_process.h"
#include "support/test_support.h"

using tarn_process::Stdout;
using testing_support::run_tarn;
using testing_support::TempDir;

namespace {

// Dates in the table are nanoseconds since 1970, so this factor turns seconds into table dates.
constexpr int64_t kSecond = 1000000000;

// /data                                     folder, 1970-01-01
//   Reports/                                2023-11-14 22:13:20
//     report 2024.txt         1,536 bytes
//     Report-old.TXT          1,023 bytes, one nanosecond before 1970
//   notes.md                  size and date still to fetch
//   big.iso                   5 GiB
//   gone report.txt           dead
// /mnt/ntfs                                 NTFS, followed through its change journal
//   ünïcode.txt
// /mnt/\xFF                                 a root whose name is not UTF-8
tarn::Table sample_table() {
    // The order of the calls is the order of the entries, and the expected listings depend on it.
    // Ten entries are added and one is marked dead, which leaves the nine that the counts below
    // expect.
    tarn::Table t;
    uint32_t data = sample::add_root(t, "/data");
    uint32_t reports = sample::add_folder(t, data, "Reports", 1700000000 * kSecond);
    sample::add_file(t, reports, "report 2024.txt", 1536, 1700000000 * kSecond + 5);
    // One nanosecond before 1970 has to show as 1969-12-31 23:59; rounding towards zero would give
    // 1970-01-01 00:00. The 1,023 bytes are one short of a K, so the size prints as 1023B.
    sample::add_file(t, reports, "Report-old.TXT", 1023, -1);
    // With the to-fetch flag the size column shows "?" instead of 0, while the date is printed as
    // stored: 365 days after the epoch is 1971-01-01.
    sample::add_file(t, data, "notes.md", 0, 365 * 86400 * kSecond, tarn::kToFetch);
    // The ull suffix matters: 5 << 30 does not fit a 32-bit int.
    sample::add_file(t, data, "big.iso", 5ull << 30);
    // The dead name contains "report" and ends in .txt, so a search that ignored the dead mark
    // would find four hits for "report" instead of three.
    sample::mark_dead(t, sample::add_file(t, data, "gone report.txt", 10));
    uint32_t ntfs = sample::add_root(t, "/mnt/ntfs", "NTFS");
    // back() is the record of the root added last, so these two fields must be set before the next
    // add_root.
    t.root_records.back().journal_id = "00000000000000ab";
    t.root_records.back().next_usn = 4096;
    // The literal is split because a hex escape takes every hex digit that follows: the c of
    // "code" would otherwise become part of \xAF.
    sample::add_file(t, ntfs,
                     "\xC3\xBCn\xC3\xAF"
                     "code.txt",
                     2048);
    // Listings print this byte as it is, while stats shows U+FFFD in its place.
    sample::add_root(t, "/mnt/\xFF", "vfat");
    return t;
}

// One root and 1,004 files: 1,005 live entries, more than the default limit.
tarn::Table many_table() {
    tarn::Table t;
    uint32_t root = sample::add_root(t, "/many");
    char name[16];
    for (int i = 0; i < 1004; ++i) {
        // Four digits with leading zeros give f0000 to f1003, so the query "f00" matches exactly
        // f0000 to f0099, the 100 hits expected further down.
        std::snprintf(name, sizeof name, "f%04d", i);
        sample::add_file(t, root, name);
    }
    return t;
}

// Builds the output expected for the first `count` entries of many_table. The root is the first of
// them, so only count - 1 files follow.
std::string many_paths(size_t count) {
    std::string out = count > 0 ? "/many\n" : "";
    char name[32];
    // Written as i + 1 < count because count - 1 would wrap around for a count of 0.
    for (size_t i = 0; i + 1 < count; ++i) {
        std::snprintf(name, sizeof name, "f%04zu", i);
        out += "/many/" + std::string(name) + "\n";
    }
    return out;
}

// Digits, a point, one digit and a unit.
bool one_decimal_duration(std::string_view text) {
    // The plain "s" must come last, since the other units end in s too: tried first, it would cut
    // "1.5ms" to "1.5m" and the check would fail.
    for (std::string_view unit : {"ns", "\u00B5s", "ms", "s"}) {
        if (!text.ends_with(unit)) continue;
        std::string_view number = text.substr(0, text.size() - unit.size());
        size_t point = number.find('.');
        // There must be something before the point and one character after it: in "12.5" the point
        // is at 2 and the size is 4.
        if (point == 0 || point == std::string_view::npos || point + 2 != number.size()) {
            return false;
        }
        return std::all_of(number.begin(), number.end(),
                           [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
    }
    return false;
}

class SearchCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The index is written as a file because the command runs as a process of its own and
        // finds it through TARN_INDEX.
        testing_support::write_file(sample_index, tarn::serialize_index(sample_table()));
        testing_support::write_file(many_index, tarn::serialize_index(many_table()));
    }
    // Inside the fixture this name hides the namespace for plain calls, but a lookup in front of
    // :: skips functions, so tarn::serialize_index still works.
    testing_support::RunResult tarn(const std::vector<std::string>& args,
                                    const std::string& index) {
        return run_tarn(args, {"TARN_INDEX=" + index});
    }
    // Must stay above the two paths: members are initialized in the order of declaration, and both
    // paths are built from dir.
    TempDir dir;
    const std::string sample_index = dir.file("sample.tarn");
    const std::string many_index = dir.file("many.tarn");
};

TEST_F(SearchCommand, ListsTheFullPathsOfTheLiveHitsInIndexOrder) {
    // Words must all match, and case is ignored. "ntfs/" finds what lies below the root but not
    // the root, whose path has no slash at the end. With -p the folder name "reports" also brings
    // in the files inside it. The count ignores the limit, so -c with -n 5 still prints 9.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"search", "-n", "0"},
         "/data\n/data/Reports\n/data/Reports/report 2024.txt\n/data/Reports/Report-old.TXT\n"
         "/data/notes.md\n/data/big.iso\n/mnt/ntfs\n/mnt/ntfs/\xC3\xBCn\xC3\xAF"
         "code.txt\n"
         "/mnt/\xFF\n"},
        {{"search", "report"},
         "/data/Reports\n/data/Reports/report 2024.txt\n/data/Reports/Report-old.TXT\n"},
        // The default command, and the words joined by single blanks.
        {{"REPORT", "txt"}, "/data/Reports/report 2024.txt\n/data/Reports/Report-old.TXT\n"},
        {{"\"report", "2024\""}, "/data/Reports/report 2024.txt\n"},
        {{"search", "ntfs/"},
         "/mnt/ntfs/\xC3\xBCn\xC3\xAF"
         "code.txt\n"},
        {{"search", "-p", "reports"},
         "/data/Reports\n/data/Reports/report 2024.txt\n/data/Reports/Report-old.TXT\n"},
        {{"!ext:txt;md", "!path:mnt", "-n", "0"}, "/data\n/data/Reports\n/data/big.iso\n"},
        {{"search", "nothing-like-this"}, ""},
        {{"search", "report", "-c"}, "3\n"},
        {{"search", "-c", "-n", "5"}, "9\n"},
        {{"search", "-l", "report"},
         "       -  2023-11-14 22:13  /data/Reports\n"
         "    1.5K  2023-11-14 22:13  /data/Reports/report 2024.txt\n"
         "   1023B  1969-12-31 23:59  /data/Reports/Report-old.TXT\n"},
        {{"search", "ext:md;iso", "-l"},
         "       ?  1971-01-01 00:00  /data/notes.md\n"
         "    5.0G  1970-01-01 00:00  /data/big.iso\n"},
        {{"-l", "-n", "1"}, "       -  1970-01-01 00:00  /data\n"},
    };
    for (const auto& [args, expected] : cases) {
        auto r = tarn(args, sample_index);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exit_code, 0) << shown;
        EXPECT_EQ(r.out, expected) << shown;
        // The case ending in "1" is the one cut short by its limit, so it alone writes a notice;
        // that notice is checked after the loop.
        if (args.back() != "1") {
            EXPECT_EQ(r.err, "") << shown;
        }
    }
    EXPECT_EQ(tarn({"-l", "-n", "1"}, sample_index).err, "showing 1 of 9 matches (-n 0 for all)\n");
}

TEST_F(SearchCommand, TheLimitShowsAtMostNPathsAndSaysWhatItLeftOut) {
    const std::string more = " of 1005 matches (-n 0 for all)\n";
    // A limit that is no unsigned 64-bit number falls back to 1000: 2^64 - 1 is accepted and shows
    // all 1,005, while twenty nines overflow. The last -n decides even when its value is bad, so
    // "5" then "x" gives 1000. In "-n -c" the -c is taken as the value, and paths are listed
    // instead of a count.
    const std::tuple<std::vector<std::string>, size_t, std::string> cases[] = {
        {{"search"}, 1000, "showing 1000" + more},
        {{"-n", "0"}, 1005, ""},
        {{"-n", "5", "-n", "x"}, 1000, "showing 1000" + more},
        {{"-n", "+7"}, 7, "showing 7" + more},
        {{"-n", "-7"}, 1000, "showing 1000" + more},
        {{"-n", ""}, 1000, "showing 1000" + more},
        {{"-n", "99999999999999999999"}, 1000, "showing 1000" + more},
        {{"-n", "18446744073709551615"}, 1005, ""},
        {{"-n"}, 1000, "showing 1000" + more},
        {{"-n", "-c"}, 1000, "showing 1000" + more},
    };
    for (const auto& [args, shown, err] : cases) {
        auto r = tarn(args, many_index);
        EXPECT_EQ(r.exit_code, 0) << args.back();
        EXPECT_EQ(r.out, many_paths(shown)) << args.back();
        EXPECT_EQ(r.err, err) << args.back();
    }
    auto r = tarn({"-n", "3", "f00"}, many_index);
    EXPECT_EQ(r.out, "/many/f0000\n/many/f0001\n/many/f0002\n");
    EXPECT_EQ(r.err, "showing 3 of 100 matches (-n 0 for all)\n");
    r = tarn({"search", "-c"}, many_index);
    EXPECT_EQ(r.out, "1005\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(SearchCommand, TimingsGoToStandardErrorWithOneDecimal) {
    auto r = tarn({"-t", "report", "-c"}, sample_index);
    EXPECT_EQ(r.out, "3\n");
    // "load {:.1?}, search {:.1?} over 9 entries, 3 matches"
    std::string_view line = r.err;
    ASSERT_TRUE(line.starts_with("load ")) << r.err;
    // Five is the length of "load "; the 9 further down is that of ", search ". Cutting the known
    // words off leaves the two durations, which differ from run to run and so are checked for
    // their form only.
    line.remove_prefix(5);
    size_t comma = line.find(", search ");
    ASSERT_NE(comma, std::string_view::npos) << r.err;
    EXPECT_TRUE(one_decimal_duration(line.substr(0, comma))) << r.err;
    line.remove_prefix(comma + 9);
    size_t over = line.find(" over ");
    ASSERT_NE(over, std::string_view::npos) << r.err;
    EXPECT_TRUE(one_decimal_duration(line.substr(0, over))) << r.err;
    // The nine entries are the live ones; the dead tenth is not counted.
    EXPECT_EQ(line.substr(over), " over 9 entries, 3 matches\n");
}

TEST_F(SearchCommand, AQueryThatDoesNotCompileOrAMissingIndexEndsWithExitCode2) {
    // The arguments are joined into one query, so a single bad expression among good words fails
    // the whole search before anything is printed.
    auto r = tarn({"a", "regex:(", "b"}, sample_index);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bad regular expression: missing ): (\n");

    std::vector<std::string> words;
    // 101 words are one more than the limit, and each is a plain negated word that counts as one.
    for (int i = 0; i < 101; ++i) words.push_back("!zq" + std::to_string(i));
    r = tarn(words, sample_index);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "too many words: at most 100 (each type in an ext: list counts as one, each regular "
              "expression as 10)\n");

    const std::string missing = dir.file("none/index.tarn");
    for (const auto& args : {std::vector<std::string>{"x"}, {"stats"}}) {
        r = tarn(args, missing);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cannot read the index at " + missing +
                             " (No such file or directory (os error 2)). Run: tarn index\n");
    }
}

TEST_F(SearchCommand, AReaderThatWentAwayOrNoStandardOutputEndTheListingQuietly) {
    for (Stdout mode : {Stdout::closed_pipe, Stdout::closed}) {
        // None of these argument lists leads to a notice about left-out matches, so anything on
        // standard error would be a complaint about the output.
        for (const auto& args : {std::vector<std::string>{"-n", "0"}, {"-c"}, {"f0001"}}) {
            auto r = tarn_process::run(args, many_index, mode);
            EXPECT_EQ(r.exit_code, 0) << args[0];
            EXPECT_EQ(r.err, "") << args[0];
        }
    }
}

TEST_F(SearchCommand, StatsIntoAReaderThatWentAwayEndsQuietlyToo) {
    for (Stdout mode : {Stdout::closed_pipe, Stdout::closed}) {
        auto r = tarn_process::run({"stats"}, sample_index, mode);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(SearchCommand, AnyOtherWriteErrorIsReportedWithExitCode2) {
    // A listing longer than the buffer, one that only the final flush writes, the count, and
    // the stats lines.
    for (const auto& args : {std::vector<std::string>{"-n", "0"}, {"f0001"}, {"-c"}, {"stats"}}) {
        auto r = tarn_process::run(args, many_index, Stdout::full_disk);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.err, "failed printing to stdout: No space left on device (os error 28)\n")
            << args[0];
    }
}

TEST_F(SearchCommand, AnIndexWrittenOverInPlaceEndsTheListingWithExitCode2) {
    // 200,000 files in 200 folders: far more paths than a pipe holds, so the listing is still
    // building paths when the file is written over under it.
    tarn::Table t;
    // With the root and the folders this makes 200,201 entries, and that total, not the number of
    // files, is the n of the column arithmetic below.
    const uint32_t root = sample::add_root(t, "/big");
    char name[32];
    for (int f = 0; f < 200; ++f) {
        std::snprintf(name, sizeof name, "folder %03d", f);
        const uint32_t folder = sample::add_folder(t, root, name);
        for (int i = 0; i < 1000; ++i) {
            std::snprintf(name, sizeof name, "file %04d.txt", i);
            sample::add_file(t, folder, name, i);
        }
    }
    const std::string bytes = tarn::serialize_index(t);
    const uint64_t n = t.size();
    // Nothing follows the columns: offsets, parents, flags, sizes, dates, references.
    const uint64_t offsets_at = bytes.size() - (33 * n + 4);
    // The columns take 4(n + 1) bytes for offsets, then per entry 4 for the parent, 1 for flags
    // and 8 each for size, date and reference, in all 33n + 4. Counting back from the end of the
    // file gives the start of the offsets without knowing the length of what precedes them. A
    // change to the column layout has to be followed here, or the noise lands elsewhere.
    const uint64_t parents_at = offsets_at + 4 * (n + 1);
    const std::string index = dir.file("big.tarn");
    struct Case {
        const char* column;
        uint64_t at;
        uint64_t length;
    } cases[] = {{"parents", parents_at, 4 * n}, {"offsets", offsets_at, 4 * (n + 1)}};
    for (const Case& c : cases) {
        // Written afresh for each case, because the case before left its noise in the file.
        testing_support::write_file(index, bytes);
        auto write_over = [&] {
            // What another program might do: random bytes written into the file in place.
            std::string noise(c.length, '\0');
            // A fixed start value makes the noise the same in every run. It must not be zero,
            // since shifts and xors would then yield nothing but zeros.
            uint64_t x = 0x9E3779B97F4A7C15ull;
            for (char& b : noise) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                b = static_cast<char>(x);
            }
            // Opened without O_TRUNC, and the noise stays within one column, so the file keeps its
            // length and only its content changes under the reader.
            const int fd = ::open(index.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), static_cast<off_t>(c.at)),
                      static_cast<ssize_t>(noise.size()));
            ::close(fd);
        };
        auto r = tarn_process::run({"-n", "0", "-l", ""}, index, Stdout::held_pipe, 0, write_over);
        EXPECT_EQ(r.exit_code, 2) << c.column;
        EXPECT_EQ(r.err, "cannot read the index at " + index + " (it changed while it was read)\n")
            << c.column;
        // Lines written before the change was noticed remain in the output, so the exit code and
        // the message are what tells a caller that the listing is incomplete.
        EXPECT_TRUE(r.out.starts_with("       -  1970-01-01 00:00  /big\n")) << c.column;
    }
}

TEST_F(SearchCommand, SearchThreadsThatCannotStartEndTheProcessWithExitCode2) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#else
    // Under tighter and tighter address-space limits every run either answers in full or says
    // that the threads could not start; none crashes or reports success with a partial answer.
    // An index of two chunks, since one chunk is searched without any pool threads.
    tarn::Table two_chunks;
    const uint32_t root = sample::add_root(two_chunks, "/two");
    char name[16];
    // 70,000 files and the root give the 70,001 that a complete count must print.
    for (int i = 0; i < 70000; ++i) {
        std::snprintf(name, sizeof name, "f%05d", i);
        sample::add_file(two_chunks, root, name);
    }
    const std::string index = dir.file("two.tarn");
    testing_support::write_file(index, tarn::serialize_index(two_chunks));
    int refused = 0;
    // Eighteen runs, from 160 MiB down to 24 MiB in steps of 8; the shift by 20 turns MiB into
    // bytes.
    for (size_t mb = 160; mb >= 24; mb -= 8) {
        auto r = tarn_process::run({"-c"}, index, Stdout::file, mb << 20);
        if (r.exit_code == 0) {
            EXPECT_EQ(r.out, "70001\n") << mb;
            EXPECT_EQ(r.err, "") << mb;
            continue;
        }
        if (r.err.find("bad_alloc") != std::string::npos) continue;  // out of memory elsewhere
        ++refused;
        EXPECT_EQ(r.exit_code, 2) << mb << ": " << r.err;
        EXPECT_EQ(r.out, "") << mb;
        EXPECT_TRUE(r.err.starts_with("cannot start search threads: ")) << mb << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Without this the test would also pass if no limit ever kept the threads from starting.
    EXPECT_GT(refused, 0);
#endif
}

// A FIFO at the index's path would hold the open until a writer came; it, a folder and a device
// are refused at once as no index.
TEST_F(SearchCommand, AnIndexPathThatIsNoRegularFileIsRefusedWithoutWaiting) {
    const std::string fifo = dir.file("fifo.tarn");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& index : {fifo, dir.path(), std::string("/dev/null")}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"x"}, {"stats"}, {"search", "-c"}}) {
            testing_support::TarnProcess p(args, {"TARN_INDEX=" + index});
            // The bounded wait turns a command stuck in opening the FIFO into a failure that names
            // the path, instead of a test run that hangs.
            auto r = p.wait_for(std::chrono::seconds(10));
            ASSERT_TRUE(r.has_value()) << "hangs on " << index << " " << args[0];
            EXPECT_EQ(r->exit_code, 2);
            EXPECT_EQ(r->out, "");
            EXPECT_EQ(r->err, "cannot read the index at " + index +
                                  " (not a regular file). Run: tarn index\n");
        }
    }
}

TEST_F(SearchCommand, StatsPrintsTheIndexFileTheCountsAndEveryRoot) {
    auto r = tarn({"stats"}, sample_index);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The four folders are the three roots and Reports. The names of all ten entries, the dead one
    // included, have 99 bytes, and one more byte per entry gives 109. A root without a journal id
    // leaves the blank after its position at the end of the line.
    EXPECT_EQ(r.out, "index file: " + sample_index +
                         "\n"
                         "entries: 9 (4 folders), 1 dead, names 109B\n"
                         "root /data (ext4): change log position 0 \n"
                         "root /mnt/ntfs (NTFS): change log position 4096 00000000000000ab\n"
                         "root /mnt/\xEF\xBF\xBD (vfat): change log position 0 \n");
}

}  // namespace
