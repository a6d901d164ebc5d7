/*
 * Checks which folder is chosen for the data and when an older folder is moved to the new place.
 * The first test passes made-up paths to data_base_folder; the other two build a home folder
 * inside a TempDir and look at what data_folder leaves on disk. A one-letter index file shows that
 * the contents moved along with the folder.
 */
#include "base/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/test_support.h"

namespace {

using tarn::DataFolderEnv;
using testing_support::TempDir;

// Keeps nullptr, a variable that is not set, apart from "", one that is set but empty; the table
// below has rows for both.
std::optional<std::string> opt(const char* v) {
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Each variable wins only when those before it do not apply. An empty XDG value counts as not
// applying, "/H/" gives a path without a doubled slash, and with nothing set the base is empty.
TEST(DataFolder, BaseFolderFollowsTheFirstVariableThatApplies) {
    struct Case {
        const char* local;
        const char* xdg;
        const char* home;
        const char* profile;
        std::string base;
    } cases[] = {
        {"/L", "/X", "/H", "/P", "/L"},
        {nullptr, "/X", "/H", "/P", "/X"},
        {nullptr, "rel/x", "/H", "/P", "/H/.local/share"},  // a relative XDG_DATA_HOME is ignored
        {nullptr, "", "/H/", "/P", "/H/.local/share"},
        {nullptr, nullptr, nullptr, "/P", "/P"},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        DataFolderEnv env{opt(c.local), opt(c.xdg), opt(c.home), opt(c.profile)};
        EXPECT_EQ(tarn::data_base_folder(env), c.base) << (c.xdg ? c.xdg : "-");
    }
}

TEST(DataFolder, OlderFoldersMoveOnlyWhenTheNewOneIsMissing) {
    struct Case {
        const char* older;  // relative to the home folder
    } cases[] = {{".local/share/Tarnvale"}, {"Tarnwell"}};
    for (const Case& c : cases) {
        // A new home for each case, since the folder moved in the first would already be in place
        // for the second.
        TempDir dir;
        DataFolderEnv env{std::nullopt, std::nullopt, dir.path(), std::nullopt};
        // mkdir makes one level at a time, so the parent has to come first.
        ASSERT_EQ(::mkdir(dir.file(".local").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(dir.file(".local/share").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(dir.file(c.older).c_str(), 0700), 0);
        testing_support::write_file(dir.file(std::string(c.older) + "/index.tarn"), "x");

        EXPECT_EQ(tarn::data_folder(env), dir.file(".local/share/Tarnwell"));
        EXPECT_EQ(testing_support::read_file(dir.file(".local/share/Tarnwell/index.tarn")), "x");
        // The old path must be gone: a copy that left it behind would fail here.
        EXPECT_NE(::access(dir.file(c.older).c_str(), F_OK), 0) << c.older;

        // With the new folder there, an older one stays where it is.
        ASSERT_EQ(::mkdir(dir.file(c.older).c_str(), 0700), 0);
        // Only the effect on disk matters in this second call, which finds the new folder made by
        // the first.
        tarn::data_folder(env);
        EXPECT_EQ(::access(dir.file(c.older).c_str(), F_OK), 0) << c.older;
    }
}

// Unlike the test above, .local is not created here, so data_folder has to make the missing
// parents itself before the move can succeed.
TEST(DataFolder, HomeFolderOfAnEarlierVersionMovesWhenTheShareFolderIsMissing) {
    TempDir dir;
    DataFolderEnv env{std::nullopt, std::nullopt, dir.path(), std::nullopt};
    ASSERT_EQ(::mkdir(dir.file("Tarnwell").c_str(), 0700), 0);
    testing_support::write_file(dir.file("Tarnwell/index.tarn"), "y");
    EXPECT_EQ(tarn::data_folder(env), dir.file(".local/share/Tarnwell"));
    EXPECT_EQ(testing_support::read_file(dir.file(".local/share/Tarnwell/index.tarn")), "y");
}

}  // namespace
