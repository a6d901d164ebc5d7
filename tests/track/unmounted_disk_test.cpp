// `tarn update` over real ext4 disks, one mounted inside another, that are unmounted, replaced
// by another disk at the same folder, covered by a stacked mount and mounted again, over an
// exFAT disk unmounted during its whole re-read, and over an overlay mounted again: the entries
// of a disk that is away stay, it says so, and it is known again by its identity in every run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "support/loop_mounts.h"
#include "support/table_paths.h"
#include "support/test_support.h"
#include "table/index_file.h"

namespace {

using testing_support::LoopMounts;
using testing_support::run_command;
using testing_support::run_tarn;
using testing_support::TarnProcess;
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

namespace {

// The pid of the FUSE driver that serves the mount at `folder`: the process whose arguments
// name that folder.
pid_t fuse_driver_of(const std::string& program, const std::string& folder) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = testing_support::read_file(entry.path() / "cmdline");
        std::vector<std::string> args;
        for (size_t at = 0, end; at < command.size(); at = end + 1) {
            end = command.find('\0', at);
            if (end == std::string::npos) end = command.size();
            args.push_back(command.substr(at, end - at));
        }
        if (!args.empty() && fs::path(args[0]).filename() == program &&
            std::find(args.begin(), args.end(), folder) != args.end()) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return -1;
}

// Sends SIGCONT when dropped, so that a test that stops a driver never leaves it stopped (its
// mount could then not be unmounted).
struct ResumeWhenDone {
    pid_t pid;
    ~ResumeWhenDone() { ::kill(pid, SIGCONT); }
};

}  // namespace

// An exFAT disk through FUSE, unmounted while `tarn update` reads it again whole: the FUSE
// driver is stopped, so the read waits at its first request (fusectl counts it), the disk is
// unmounted, and the driver goes on. The walk then meets the empty folder the disk left, and
// folders that vanish under it: none of that may replace the disk's entries.
TEST(UnmountedDuringTheRead, AnExfatDiskKeepsEveryEntry) {
    if (std::string why = LoopMounts::unavailable({"exfat-fuse"}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    LoopMounts m;
    const std::string image = m.make_image("exfat.img", "exfat", 64);
    ASSERT_FALSE(image.empty()) << m.error();
    const std::string disk = m.path("disk");
    ASSERT_TRUE(m.mount(image, disk, "", "exfat-fuse")) << m.error();
    for (int folder = 0; folder < 18; ++folder) {
        const std::string path = disk + "/folder " + std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < 100; ++file) {
            testing_support::write_file(path + "/file " + std::to_string(file) + ".txt", "");
        }
    }
    const std::vector<std::string> env{"TARN_INDEX=" + m.path("index.tarn")};
    ASSERT_EQ(run_tarn({"index", disk}, env).exit_code, 0);
    auto live_entries = [&] {
        auto t = tarn::load_index(m.path("index.tarn"));
        return t ? t->live() : 0;
    };
    ASSERT_EQ(live_entries(), 1u + 18 + 1800);

    // fusectl's count of the requests the driver has not answered yet.
    std::string connections = "/sys/fs/fuse/connections";
    std::error_code no_folder;
    if (!fs::exists(connections, no_folder) || fs::is_empty(connections, no_folder)) {
        connections = m.path("fusectl");
        ASSERT_TRUE(m.mount_without_image("fusectl", "fusectl", connections)) << m.error();
    }
    struct stat st {};
    ASSERT_EQ(::stat(disk.c_str(), &st), 0);
    const std::string waiting =
        connections + "/" + std::to_string((uint64_t{major(st.st_dev)} << 20) | minor(st.st_dev)) +
        "/waiting";
    ASSERT_TRUE(fs::exists(waiting)) << waiting;
    const pid_t driver = fuse_driver_of("mount.exfat-fuse", disk);
    ASSERT_GT(driver, 0);

    ASSERT_EQ(::kill(driver, SIGSTOP), 0);
    {
        ResumeWhenDone resume{driver};
        TarnProcess update({"update"}, env);
        bool stuck = false;
        for (int i = 0; i < 6000 && !stuck; ++i) {
            stuck = testing_support::read_file(waiting) != "0\n";
            if (!stuck) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(stuck) << "the update never asked the stopped driver";
        ASSERT_TRUE(m.unmount_lazily(disk)) << m.error();
        ASSERT_EQ(::kill(driver, SIGCONT), 0);
        auto r = update.wait_for(std::chrono::seconds(60));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->exit_code, 0) << r->err;
        EXPECT_EQ(testing_support::mask_durations(r->err),
                  disk +
                      " (exFAT): folder dates are not kept there, not there, kept as it was in "
                      "<d>\n");
    }
    EXPECT_EQ(live_entries(), 1u + 18 + 1800);
    auto again = run_tarn({"update"}, env);
    EXPECT_EQ(
        testing_support::mask_durations(again.err),
        disk + " (exFAT): folder dates are not kept there, not there, kept as it was in <d>\n");
    EXPECT_EQ(live_entries(), 1u + 18 + 1800);
}

// An overlay given as a folder root, unmounted and mounted again with the same layers under
// another name: the new mount has a new device number, and it is still the overlay the root
// was read from.
TEST(OverlayRoot, IsKnownByItsLayersAcrossARemount) {
    if (std::string why = LoopMounts::unavailable({"overlay"}); !why.empty()) GTEST_SKIP() << why;
    LoopMounts m;
    for (const char* folder : {"lower", "upper", "work"}) fs::create_directories(m.path(folder));
    testing_support::write_file(m.path("lower/a.txt"), "a");
    const std::string root = m.path("merged");
    const std::string layers = "lowerdir=" + m.path("lower") + ",upperdir=" + m.path("upper") +
                               ",workdir=" + m.path("work");
    ASSERT_TRUE(m.mount_without_image("overlay", "overlay", root, layers)) << m.error();
    const std::vector<std::string> env{"TARN_INDEX=" + m.path("index.tarn")};
    ASSERT_EQ(run_tarn({"index", root}, env).exit_code, 0);

    // Held open across the remount, so that the old mount's device number stays taken.
    const int held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct stat before {};
    ASSERT_EQ(::fstat(held, &before), 0);
    ASSERT_TRUE(m.unmount_lazily(root)) << m.error();
    ASSERT_TRUE(m.mount_without_image("overlay", "again", root, layers)) << m.error();
    struct stat after {};
    ASSERT_EQ(::stat(root.c_str(), &after), 0);
    ::close(held);
    EXPECT_NE(before.st_dev, after.st_dev);

    testing_support::write_file(root + "/new.txt", "");
    testing_support::bump_date(root);
    auto r = run_tarn({"update"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testing_support::mask_durations(r.err),
              root + " (overlay): checked 1 folder dates, re-read 1 in <d>\n");
    auto t = tarn::load_index(m.path("index.tarn"));
    ASSERT_TRUE(t.has_value());
    EXPECT_NE(testing_support::live_entry_at(*t, root + "/new.txt"), tarn::kNoEntry);
    EXPECT_NE(testing_support::live_entry_at(*t, root + "/a.txt"), tarn::kNoEntry);
}

// A save that fails on a full disk, or is killed between moving the identity file and the index
// into place, leaves the old index beside identities written for the new one. Another disk now
// at the old disk's folder must not pass for it.
class AFailedSave : public ::testing::Test {
  protected:
    enum class Fault { full_disk, killed_between_the_renames };

    void check(Fault fault) {
        if (std::string why = LoopMounts::unavailable({"ext4"}); !why.empty()) GTEST_SKIP() << why;
        const bool full_disk = fault == Fault::full_disk;
        if (!full_disk &&
            run_command({"strace", "-qq", "-o", "/dev/null", "true"}).exit_code != 0) {
            GTEST_SKIP() << "strace cannot trace here (tools/deps.sh installs it; it needs ptrace)";
        }
        LoopMounts m;
        const std::string old_disk = m.make_image("old.img", "ext4", 8);
        const std::string new_disk = m.make_image("new.img", "ext4", 16);
        ASSERT_FALSE(old_disk.empty() || new_disk.empty()) << m.error();
        const std::string disk = m.path("disk"), data = m.path("data");
        ASSERT_TRUE(m.mount(new_disk, disk)) << m.error();
        // Far more than the small data folder holds once it is indexed (some 400 KiB).
        for (int i = 0; i < 5000; ++i) {
            testing_support::write_file(disk + "/a file of the new disk " + std::to_string(i), "");
        }
        ASSERT_TRUE(m.unmount(disk)) << m.error();
        ASSERT_TRUE(m.mount(old_disk, disk)) << m.error();
        testing_support::write_file(disk + "/old.txt", "");
        if (full_disk) {
            ASSERT_TRUE(m.mount_without_image("tmpfs", "tmpfs", data, "size=256k")) << m.error();
        }
        const std::string index = data + "/index.tarn";
        const std::vector<std::string> env{"TARN_INDEX=" + index};
        ASSERT_EQ(run_tarn({"index", disk}, env).exit_code, 0);
        const std::string saved = testing_support::read_file(index);

        // The new disk in the old one's place, read by a save that does not get through.
        ASSERT_TRUE(m.unmount(disk)) << m.error();
        ASSERT_TRUE(m.mount(new_disk, disk)) << m.error();
        if (full_disk) {
            auto r = run_tarn({"index", disk}, env);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        } else {
            // The second rename of the save (the index's) is never made: the process is killed.
            run_command({"env", "TARN_INDEX=" + index, "strace", "-f", "-qq", "-o", "/dev/null",
                         "-e", "trace=rename,renameat,renameat2", "-e",
                         "inject=rename,renameat,renameat2:error=EIO:signal=SIGKILL:when=2",
                         TARN_BINARY, "index", disk});
        }
        EXPECT_EQ(testing_support::read_file(index), saved);
        EXPECT_NE(testing_support::read_file(m.path("data/index.disks")), "");

        auto update = run_tarn({"update"}, env);
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(update.err, disk + " (ext4): not there, kept as it was\n");
        auto t = tarn::load_index(index);
        ASSERT_TRUE(t.has_value());
        EXPECT_NE(testing_support::live_entry_at(*t, disk + "/old.txt"), tarn::kNoEntry);
        EXPECT_EQ(testing_support::live_entry_at(*t, disk + "/a file of the new disk 0"),
                  tarn::kNoEntry);
    }
};

TEST_F(AFailedSave, OnAFullDiskNeverTakesAnotherDiskForTheOld) {
    check(Fault::full_disk);
}

TEST_F(AFailedSave, KilledBetweenItsTwoRenamesNeverTakesAnotherDiskForTheOld) {
    check(Fault::killed_between_the_renames);
}
