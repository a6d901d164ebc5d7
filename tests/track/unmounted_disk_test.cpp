// `tarn update` over real ext4 disks, one mounted inside another, that are unmounted, replaced
// by another disk at the same folder, covered by a stacked mount and mounted again: the entries
// of a disk that is away stay, it says so, and it is known again by its identity in every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/loop_mounts.h"
#include "support/table_paths.h"
#include "support/test_support.h"
#include "table/index_file.h"

namespace {

using testing_support::LoopMounts;
using testing_support::run_tarn;
namespace fs = std::filesystem;

// A run's lines, durations masked, in byte order: roots finish in any order.
std::multiset<std::string> lines(const std::string& err) {
    std::multiset<std::string> out;
    std::string text = testing_support::mask_durations(err);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.insert(text.substr(at, end - at));
    }
    return out;
}

class UnmountedDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = LoopMounts::unavailable({"ext4"}); !why.empty()) GTEST_SKIP() << why;
        outer = m.make_image("outer.img", "ext4", 8);
        inner = m.make_image("inner.img", "ext4", 8);
        other = m.make_image("other.img", "ext4", 8);
        cover = m.make_image("cover.img", "ext4", 8);
        ASSERT_FALSE(outer.empty() || inner.empty() || other.empty() || cover.empty()) << m.error();
        ASSERT_TRUE(m.mount(outer, m.path("outer"))) << m.error();
        ASSERT_TRUE(m.mount(inner, disk)) << m.error();
        fs::create_directories(disk + "/docs");
        for (const char* f : {"/docs/a.txt", "/docs/b.txt", "/top.txt"}) {
            testing_support::write_file(disk + f, f);
        }
        testing_support::write_file(m.path("outer/o.txt"), "");
    }

    testing_support::RunResult tarn(const std::vector<std::string>& args,
                                    const std::string& index) {
        return run_tarn(args, {"TARN_INDEX=" + m.path(index)});
    }

    // Every live path of the saved index, with how often it is there.
    std::map<std::string, int> saved_paths(const std::string& index) {
        auto t = tarn::load_index(m.path(index));
        EXPECT_TRUE(t.has_value());
        std::map<std::string, int> paths;
        for (uint32_t e = 0; t && e < t->size(); ++e) {
            if (!t->is_dead(e)) ++paths[t->entry_path(e)];
        }
        return paths;
    }

    void expect_disk_entries_once(const std::string& index) {
        auto paths = saved_paths(index);
        for (const auto& [path, n] : paths) EXPECT_EQ(n, 1) << path;
        for (const char* f : {"", "/docs", "/docs/a.txt", "/docs/b.txt", "/top.txt"}) {
            EXPECT_EQ(paths.count(disk + f), 1u) << f;
        }
    }

    LoopMounts m;
    std::string outer, inner, other, cover;
    std::string disk = m.path("outer/disk");
};

TEST_F(UnmountedDisk, EntriesStayWhileAwayAndTheDiskIsKnownAgainWhenBack) {
    // The outer walk leaves the inner disk out: its own folder and lost+found are compared.
    const std::string outer_line =
        m.path("outer") + " (ext4): checked 2 folder dates, re-read 0 in <d>";
    const std::multiset<std::string> away{disk + " (ext4): not there, kept as it was", outer_line};
    const std::multiset<std::string> there{
        disk + " (ext4): checked 3 folder dates, re-read 0 in <d>", outer_line};
    auto update = [&] { return lines(tarn({"update"}, "index.tarn").err); };
    ASSERT_EQ(tarn({"index", m.path("outer"), disk}, "index.tarn").exit_code, 0);
    ASSERT_EQ(tarn({"index", disk + "/docs"}, "folder.tarn").exit_code, 0);
    expect_disk_entries_once("index.tarn");

    // Unmounted: the empty folder left behind, even with a file of the disk below in it, is not
    // the disk emptied, in this run or the next.
    ASSERT_TRUE(m.unmount(disk)) << m.error();
    testing_support::write_file(disk + "/below.txt", "");
    EXPECT_EQ(update(), away);
    EXPECT_EQ(update(), away);
    EXPECT_EQ(tarn({"update"}, "folder.tarn").err,
              disk + "/docs (ext4): not there, kept as it was\n");
    EXPECT_EQ(saved_paths("folder.tarn").count(disk + "/docs/a.txt"), 1u);
    expect_disk_entries_once("index.tarn");
    EXPECT_EQ(saved_paths("index.tarn").count(disk + "/below.txt"), 0u);
    fs::remove(disk + "/below.txt");

    // Another disk at the same folder is not this one either.
    ASSERT_TRUE(m.mount(other, disk)) << m.error();
    EXPECT_EQ(update(), away);
    expect_disk_entries_once("index.tarn");

    // Mounted on top of the other, read-only: there; covered by a stacked mount: away.
    ASSERT_TRUE(m.mount(inner, disk, "ro")) << m.error();
    EXPECT_EQ(update(), there);
    ASSERT_TRUE(m.mount(cover, disk)) << m.error();
    EXPECT_EQ(update(), away);
    ASSERT_TRUE(m.unmount(disk) && m.unmount(disk) && m.unmount(disk)) << m.error();

    // Back on its own: checked as usual, nothing read twice, run after run.
    ASSERT_TRUE(m.mount(inner, disk)) << m.error();
    EXPECT_EQ(update(), there);
    EXPECT_EQ(update(), there);
    expect_disk_entries_once("index.tarn");
    EXPECT_EQ(lines(tarn({"update"}, "folder.tarn").err),
              std::multiset<std::string>{disk +
                                         "/docs (ext4): checked 1 folder dates, re-read 0 in <d>"});
}

}  // namespace
