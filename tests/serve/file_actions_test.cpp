/*
 * Checks the open, reveal, terminal and trash actions by putting small shell scripts first on PATH
 * in place of the desktop programs. Each script appends its name, folder, TARN_PATH, user and
 * arguments to one log, which the tests parse back into Call records. A program the action waits
 * for has logged by the time the action returns, so calls() is enough; the others need
 * wait_calls(). The scripts are found through the process environment, so a StandIns object must
 * exist before an action runs and live until its calls are read.
 */
#include "serve/file_actions.h"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// A folder on a disk file system: the trash program refuses tmpfs, which /tmp may be.
class DiskDir {
  public:
    DiskDir() {
        // mkdtemp writes the final name over the X's in place, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/var/tmp/tarn-test-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~DiskDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing, which
        // inside a destructor would end the process.
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// One start of a stand-in program: its name, its working folder, TARN_PATH and its arguments.
struct Call {
    // The fields stand in the order in which the script logs them, because calls() fills the first
    // four by position.
    std::string program, folder, tarn_path, user;  // user: "uid gid HOME"
    std::vector<std::string> args;
};

// Stand-ins for the programs the actions start, first on PATH. Each appends its call to one log;
// a stand-in named in `behaviour` runs that shell text after logging. Any user may run them and
// write the log, so that programs started as another user are logged too.
class StandIns {
  public:
    using Behaviour = std::vector<std::pair<std::string, std::string>>;
    // The old PATH stays behind the script folder: the scripts themselves need basename, id and
    // sleep from it, and a program without a script is still found there.
    explicit StandIns(const Behaviour& behaviour = {})
        : path_env_("PATH", dir_.file("bin") + ":" + std::getenv("PATH")),
          log_env_("STAND_IN_LOG", dir_.file("calls")) {
        std::filesystem::create_directory(dir_.file("bin"));
        ::chmod(dir_.path().c_str(), 0755);
        // The log is created before any program starts, so that calls() can read it at once and
        // its mode is already set when a script of another user appends to it.
        write_file(dir_.file("calls"), "");
        ::chmod(dir_.file("calls").c_str(), 0666);
        for (const char* name : {"xdg-open", "gdbus", "x-terminal-emulator", "gio"}) {
            std::optional<std::string> then;
            for (const auto& [who, what] : behaviour) {
                if (who == name) then = what;
            }
            // Without a script of that name the PATH search goes on to the installed gio, so a
            // test gets a fake trash program only by naming it in the behaviour.
            if (std::string(name) == "gio" && !then) continue;  // the real one
            std::string script = dir_.file("bin/") + name;
            // The shell's printf repeats its format for each argument, so every field ends in a
            // zero byte, which no argument can contain; names with newlines survive. The count
            // before "$@" marks where a call ends: arguments a and b give seven fields, the fifth
            // being "2". Logging comes before the behaviour text, so a program that fails or hangs
            // is recorded too.
            write_file(script,
                       "#!/bin/sh\n"
                       "printf '%s\\0' \"$(basename \"$0\")\" \"$(pwd -P)\" \"${TARN_PATH-}\" "
                       "\"$(id -u) $(id -g) $HOME\" \"$#\" \"$@\" >> \"$STAND_IN_LOG\"\n" +
                           then.value_or("exit 0") + "\n");
            ::chmod(script.c_str(), 0755);
        }
    }

    std::vector<Call> calls() const {
        std::string log = read_file(dir_.file("calls"));
        std::vector<std::string> fields;
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\0', at);
            fields.push_back(log.substr(at, end - at));
            at = end + 1;
        }
        std::vector<Call> out;
        // Five fixed fields come first, the fifth being the argument count. For a call with two
        // arguments at i = 0, the arguments are fields 5 and 6 and the next call starts at 7.
        for (size_t i = 0; i + 5 <= fields.size();) {
            Call c{fields[i], fields[i + 1], fields[i + 2], fields[i + 3], {}};
            size_t n = std::stoul(fields[i + 4]);
            c.args.assign(fields.begin() + i + 5, fields.begin() + i + 5 + n);
            i += 5 + n;
            out.push_back(std::move(c));
        }
        return out;
    }

    // The calls once `count` of them have arrived (the programs are not waited for).
    std::vector<Call> wait_calls(size_t count) const {
        // On a timeout this returns what has arrived so far, so callers check the size themselves
        // before they index into the result.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (calls().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        return calls();
    }

  private:
    // dir_ must be declared before the two variables, whose initial values are built from its
    // path; they are also destroyed before it, while the folder still exists.
    TempDir dir_;
    ScopedEnv path_env_, log_env_;
};

// The service's own starter, as this process's user.
os::ProgramStarter& starter() {
    // One starter serves all tests of the process, while PATH changes with each StandIns, so the
    // tests rely on programs being looked up when they are started.
    static auto system = os::system_program_starter(std::nullopt, true);
    return *system;
}

// Names whose every character a shell or an option parser would read as something else.
const std::vector<std::string> kOddNames = {
    "plain",         "with blank", "it's \"quoted\"", "semi;colon $(touch x) `id`",
    "-leading-dash", "--help",     "new\nline"};

TEST(FileActions, BadPathsAndActionsStartNothing) {
    StandIns stand_ins;
    TempDir dir;
    write_file(dir.file("file"), "x");
    ::symlink("missing-target", dir.file("dangling").c_str());
    const std::string file = dir.file("file");
    // The last path has an embedded zero byte: read as a C string it would end after the name of
    // the existing file, so it is refused only if the whole string is examined. The one before it
    // puts a slash after a regular file.
    for (const std::string& path :
         {std::string(), std::string("file"), std::string("./file"), std::string("~/file"),
          dir.file("missing"), dir.file("file/"), file + std::string("\0/more", 6)}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(tarn::open_path(path, false, starter()));
        EXPECT_FALSE(tarn::open_path(path, true, starter()));
        EXPECT_FALSE(tarn::run_file_action(path, "terminal", starter()));
        EXPECT_FALSE(tarn::run_file_action(path, "trash", starter()));
    }
    // Opening follows the link; its target is missing.
    EXPECT_FALSE(tarn::open_path(dir.file("dangling"), false, starter()));
    // Action names are matched exactly, so a different case is as unknown as a made-up name.
    for (const char* action : {"Terminal", "TRASH", "quicklook", "", "properties"}) {
        EXPECT_FALSE(tarn::run_file_action(file, action, starter())) << action;
    }
    // One call that does start, so that a stray start before it would show in the log.
    ASSERT_TRUE(tarn::open_path(file, false, starter()));
    auto calls = stand_ins.wait_calls(1);
    // The wait above returns as soon as one call is logged; the pause gives a second, unwanted
    // program time to log as well.
    std::this_thread::sleep_for(100ms);
    calls = stand_ins.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "xdg-open");
    EXPECT_EQ(calls[0].args, std::vector<std::string>{file});
    // gio has no script in this test, so a real trash run would not appear in the log; it would
    // show here as a vanished file.
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(FileActions, OpenGivesTheProgramThePathAsItsOneArgument) {
    StandIns stand_ins;
    TempDir dir;
    for (const auto& name : kOddNames) write_file(dir.file(name), "x");
    for (const auto& name : kOddNames)
        ASSERT_TRUE(tarn::open_path(dir.file(name), false, starter())) << name;
    auto calls = stand_ins.wait_calls(kOddNames.size());
    ASSERT_EQ(calls.size(), kOddNames.size());
    std::vector<std::string> opened;
    for (const auto& c : calls) {
        EXPECT_EQ(c.program, "xdg-open");
        ASSERT_EQ(c.args.size(), 1u);
        opened.push_back(c.args[0]);
    }
    // The programs are not waited for and may log in any order, so both lists are sorted before
    // they are compared.
    std::sort(opened.begin(), opened.end());
    std::vector<std::string> expected;
    for (const auto& name : kOddNames) expected.push_back(dir.file(name));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    // One odd name contains $(touch x); this file would appear if a shell working in the folder
    // had expanded it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
}

TEST(FileActions, RevealAsksTheFileManagerWithAnEncodedUri) {
    StandIns stand_ins;
    TempDir dir;
    // The name has characters with a meaning in a URI (blank, percent) and in the text form of
    // gdbus arguments (quote, brackets, comma). All of them must arrive percent-encoded, for
    // example ' as %27, or they would end the quoted string or the list early.
    const std::string path = dir.file("it's a ['b'], 100%");
    write_file(path, "x");
    ASSERT_TRUE(tarn::open_path(path, true, starter()));
    auto calls = stand_ins.calls();  // waited for: the answer decides on the fallback
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "gdbus");
    const std::vector<std::string> expected{
        "call",
        "--session",
        "--timeout",
        "5",
        "--dest",
        "org.freedesktop.FileManager1",
        "--object-path",
        "/org/freedesktop/FileManager1",
        "--method",
        "org.freedesktop.FileManager1.ShowItems",
        "['file://" + dir.path() + "/it%27s%20a%20%5B%27b%27%5D%2C%20100%25']",
        "''"};
    EXPECT_EQ(calls[0].args, expected);
}

TEST(FileActions, RevealOpensTheFolderWhenTheFileManagerFailsOrHangs) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub dir"));
    write_file(dir.file("sub dir/-f"), "x");
    tarn::FileActionLimits quick;
    // Far shorter than the 30 seconds the hanging script sleeps, so only a reveal that gives up at
    // its limit can meet the 5 second bound below.
    quick.reveal = 300ms;
    struct Case {
        const char* gdbus;
        std::string path, folder;
    };
    // The fallback opens the parent of the path, also when the path is itself a folder: "sub dir"
    // opens the folder that holds it. The root has no parent and opens itself.
    for (const Case& c : {Case{"exit 1", dir.file("sub dir/-f"), dir.file("sub dir")},
                          Case{"exit 1", dir.file("sub dir"), dir.path()}, Case{"exit 1", "/", "/"},
                          Case{"exec sleep 30", dir.file("sub dir/-f"), dir.file("sub dir")}}) {
        SCOPED_TRACE(c.gdbus + (" " + c.path));
        StandIns stand_ins(StandIns::Behaviour{{"gdbus", c.gdbus}});
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(tarn::open_path(c.path, true, starter(), quick));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        // The failed gdbus call is already logged, but the xdg-open started after it is not waited
        // for.
        auto calls = stand_ins.wait_calls(2);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].program, "gdbus");
        EXPECT_EQ(calls[1].program, "xdg-open");
        EXPECT_EQ(calls[1].args, std::vector<std::string>{c.folder});
    }
}

TEST(FileActions, TerminalStartsInTheFolder) {
    StandIns stand_ins;
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    write_file(dir.file("folder/it's; a file"), "x");
    ::symlink("folder", dir.file("to-folder").c_str());
    ::symlink("missing", dir.file("folder/dangling").c_str());
    // The scripts log their folder with pwd -P, which resolves links, so the expected folders need
    // the resolved form of the temporary path too.
    const std::string real = std::filesystem::canonical(dir.path()).string();
    struct Case {
        // A link to a folder starts the terminal in the folder it points to. A dangling link still
        // counts as an entry here, unlike when opening, and gives the folder that contains it.
        std::string path, folder;
    } cases[] = {{dir.file("folder/it's; a file"), real + "/folder"},
                 {dir.file("folder"), real + "/folder"},
                 {dir.file("to-folder"), real + "/folder"},
                 {dir.file("folder/dangling"), real + "/folder"},
                 {"/", "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // One log serves all the cases and keeps growing, so each case waits for one call more
        // than there were before it.
        size_t before = stand_ins.calls().size();
        ASSERT_TRUE(tarn::run_file_action(c.path, "terminal", starter()));
        auto calls = stand_ins.wait_calls(before + 1);
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().program, "x-terminal-emulator");
        EXPECT_EQ(calls.back().folder, c.folder);
        EXPECT_TRUE(calls.back().args.empty());
    }
}

TEST(FileActions, TrashMovesTheFileOrTheLinkItselfToTheTrash) {
    struct statfs fs {};
    if (::statfs("/var/tmp", &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
        GTEST_SKIP() << "/var/tmp is tmpfs, which the trash program refuses";
    }
    StandIns stand_ins;  // the real gio
    DiskDir dir;
    std::filesystem::create_directory(dir.file("data"));
    // Sends the trash to a folder on the same file system as the files, which keeps the test out
    // of the user's own trash and lets its content be checked.
    ScopedEnv data_home("XDG_DATA_HOME", dir.file("data"));
    std::filesystem::create_directory(dir.file("files"));
    std::filesystem::create_directory(dir.file("files/a folder"));
    write_file(dir.file("files/a folder/inside"), "x");
    write_file(dir.file("files/target"), "x");
    ::symlink("target", dir.file("files/link").c_str());
    ::symlink("a folder", dir.file("files/folder link").c_str());
    ::symlink("missing", dir.file("files/dangling").c_str());
    std::vector<std::string> names = kOddNames;
    for (const auto& name : kOddNames) write_file(dir.file("files/" + name), "x");
    names.insert(names.end(), {"link", "folder link", "dangling", "a folder"});
    for (const auto& name : names) {
        EXPECT_TRUE(tarn::run_file_action(dir.file("files/" + name), "trash", starter())) << name;
        // symlink_status looks at the link itself. A check that follows links would report the
        // dangling one as gone even if it were still in place.
        EXPECT_EQ(std::filesystem::symlink_status(dir.file("files/" + name)).type(),
                  std::filesystem::file_type::not_found)
            << name;
        EXPECT_TRUE(
            std::filesystem::is_regular_file(dir.file("data/Trash/info/" + name + ".trashinfo")))
            << name;
    }
    // The links went, their targets stayed.
    EXPECT_TRUE(std::filesystem::exists(dir.file("files/target")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("data/Trash/files/link")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("data/Trash/files/folder link")));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("data/Trash/files/a folder/inside")));
    // Here a regular file stands where a folder is needed, so the lookup fails in another way than
    // for a name that is simply absent.
    EXPECT_FALSE(tarn::run_file_action(dir.file("files/target/x"), "trash", starter()));
}

TEST(FileActions, TrashFollowsTheExitCodeAndSetsTarnPath) {
    TempDir dir;
    const std::string path = dir.file("-it's; here");
    write_file(path, "x");
    for (const auto& [then, ok] :
         std::vector<std::pair<std::string, bool>>{{"exit 0", true}, {"exit 3", false}}) {
        // A new object for each round starts with an empty log, so exactly one call is expected
        // each time.
        StandIns stand_ins(StandIns::Behaviour{{"gio", then}});
        EXPECT_EQ(tarn::run_file_action(path, "trash", starter()), ok) << then;
        // No waiting is needed: the result depends on the exit code, so the program has ended
        // before the action returns.
        auto calls = stand_ins.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"trash", "--", path}));
        EXPECT_EQ(calls[0].tarn_path, path);
    }
}

TEST(FileActions, AHangingTrashProgramIsKilledAtTheLimit) {
    TempDir dir;
    const std::string path = dir.file("file");
    write_file(path, "x");
    // $$ is the id of the shell, and exec keeps that id for sleep, so the number in the file names
    // the very process that has to be killed.
    StandIns stand_ins(
        StandIns::Behaviour{{"gio", "echo $$ > \"$STAND_IN_LOG.pid\"; exec sleep 60"}});
    tarn::FileActionLimits quick;
    quick.trash = 300ms;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(tarn::run_file_action(path, "trash", starter(), quick));
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the action waited out its limit and did not fail for some earlier
    // reason.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
    pid_t pid = std::stoi(read_file(std::string(std::getenv("STAND_IN_LOG")) + ".pid"));
    // Killed, then reaped on another thread: the id goes away entirely.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Signal 0 only tests whether the id exists. It also succeeds for a killed process that has
    // not been reaped, so the loop ends only after the reaping or at the deadline.
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileActions, WithoutADisplayWhatNeedsAWindowAnswersFalse) {
    TempDir dir;
    write_file(dir.file("file"), "x");
    const std::string file = dir.file("file");
    // The second argument says whether a display can be reached; with false, starting a program
    // that needs a window has to fail.
    auto headless = os::system_program_starter(std::nullopt, false);
    {
        StandIns stand_ins(StandIns::Behaviour{{"gdbus", "exit 1"}, {"gio", "exit 0"}});
        EXPECT_FALSE(tarn::open_path(file, false, *headless));
        // gdbus is still tried, as it needs only the session bus; it fails here, and the xdg-open
        // fallback needs a display.
        EXPECT_FALSE(tarn::open_path(file, true, *headless));
        EXPECT_FALSE(tarn::run_file_action(file, "terminal", *headless));
        EXPECT_TRUE(tarn::run_file_action(file, "trash", *headless));  // needs no session
        // Both were waited for; nothing else was started.
        std::vector<std::string> programs;
        for (const auto& c : stand_ins.calls()) programs.push_back(c.program);
        EXPECT_EQ(programs, (std::vector<std::string>{"gdbus", "gio"}));
    }
    {
        // A file manager that answers on the session bus shows the file without our display.
        StandIns stand_ins(StandIns::Behaviour{{"gdbus", "exit 0"}});
        EXPECT_TRUE(tarn::open_path(file, true, *headless));
        ASSERT_EQ(stand_ins.calls().size(), 1u);
        EXPECT_EQ(stand_ins.calls()[0].program, "gdbus");
    }
}

TEST(FileActions, ProgramsRunAsTheUserTheServiceServes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start programs as another user";
    auto nobody = os::child_user_of(65534);
    if (!nobody) GTEST_SKIP() << "no user 65534: " << nobody.error().text();
    auto as_nobody = os::system_program_starter(*nobody, true);
    StandIns stand_ins(StandIns::Behaviour{{"gdbus", "exit 1"}, {"gio", "exit 0"}});
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    write_file(dir.file("file"), "x");
    ASSERT_TRUE(tarn::open_path(dir.file("file"), false, *as_nobody));
    ASSERT_TRUE(tarn::open_path(dir.file("file"), true, *as_nobody));
    ASSERT_TRUE(tarn::run_file_action(dir.file("file"), "terminal", *as_nobody));
    ASSERT_TRUE(tarn::run_file_action(dir.file("file"), "trash", *as_nobody));
    // Five calls from four actions: the reveal makes two, the failing gdbus and then xdg-open, and
    // the others make one each.
    auto calls = stand_ins.wait_calls(5);
    ASSERT_EQ(calls.size(), 5u);
    // Built in the form the script logs from id -u, id -g and HOME, so a program that kept root's
    // home folder would fail the comparison as well.
    const std::string user =
        std::to_string(nobody->uid) + " " + std::to_string(nobody->gid) + " " + nobody->home;
    for (const auto& c : calls) EXPECT_EQ(c.user, user) << c.program;
}

}  // namespace
