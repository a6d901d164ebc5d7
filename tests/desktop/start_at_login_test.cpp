/*
 * Tests starting at login from the text of the files up to the switch itself. The first group
 * checks the generated unit, autostart entry and polkit rule, partly with the system's own
 * validators where they are installed, and which paths and programs are accepted. The Login tests
 * then drive the user's side, where StartAtLogin asks for the unit through pkexec and writes the
 * autostart entry once the unit exists. The last test calls apply_login_unit(), root's side,
 * directly on temporary folders with a recorded systemctl. The two sides share the switch names,
 * the unit name and the data folder argument.
 */
#include "core/start_at_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/login_files.h"
#include "core/program_ownership.h"
#include "desktop_fakes.h"
#include "os/process.h"
#include "os/spawn.h"
#include "root_owned_program.h"
#include "support/test_support.h"

namespace {

using namespace desktop;
using namespace desktop_testing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using Log = std::vector<std::string>;
namespace fs = std::filesystem;

// The name goes into the shell line unquoted, so pass plain command names only.
bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line of the test's own; its exit code and what it printed.
std::pair<int, std::string> shell(const std::string& command) {
    std::string out;
    // Error output is merged in, so a test that expects empty text also proves that the tool
    // printed no warning.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    char b[512];
    while (p != nullptr && std::fgets(b, sizeof b, p) != nullptr) out += b;
    // If popen fails, the status is -1, from which WEXITSTATUS yields 255 on Linux, so the caller
    // sees a failed command rather than a success.
    const int status = p != nullptr ? ::pclose(p) : -1;
    return {WEXITSTATUS(status), out};
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(LoginFiles, TheUnitPassesSystemdsOwnCheckForAnAwkwardPath) {
    if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir dir;
    // The space, percent, dollar, ampersand and semicolon each mean something to systemd or a
    // shell. The program is really created there because the check also looks for an executable at
    // that path.
    const std::string program = dir.path() + "/a b%c$d&e;f/Tarn";
    make_program(program);
    const std::string data = dir.path() + "/d a%t$a;x/Tarnwell";
    const std::string unit = dir.file(login_unit_name(1000));
    write_file(unit, login_unit(program, 1000, data));
    const auto [code, out] = shell("systemd-analyze verify " + quoted(unit));
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "");

    // systemd must read back the very path: a wrong one fails as not executable.
    write_file(unit, login_unit(dir.path() + "/a b%c$d&e;f/Tarnx", 1000, data));
    // Only the last letter differs from the real program, so a failure here shows that the check
    // above did look the path up and did not pass for want of looking.
    EXPECT_NE(shell("systemd-analyze verify " + quoted(unit)).first, 0);

    const std::string text = login_unit(program, 1000, data);
    for (const char* line : {"User=1000\n", "AmbientCapabilities=CAP_DAC_READ_SEARCH\n",
                             "CapabilityBoundingSet=CAP_DAC_READ_SEARCH\n",
                             "WantedBy=user@1000.service\n", "PartOf=user@1000.service\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // The data folder is an argument, where systemd would expand "%" and "$".
    EXPECT_NE(text.find("ExecStart=\"" + dir.path() + "/a b%%c$d&e;f/Tarn\" --service \"" +
                        dir.path() + "/d a%%t$$a;x/Tarnwell\"\n"),
              std::string::npos)
        << text;
    // The session manager's runtime folder and bus, for the programs the service starts.
    EXPECT_NE(text.find("\nEnvironment=\"XDG_RUNTIME_DIR=/run/user/1000\" "
                        "\"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\"\n"),
              std::string::npos)
        << text;
}

TEST(LoginFiles, AutostartExecQuoting) {
    // Two layers of escaping apply: first that of a quoted Exec argument, then that of a desktop
    // entry string, which doubles each backslash. One backslash in the path therefore becomes two
    // and then four, and a dollar gets two in front. A percent is doubled instead, since a single
    // one begins a field code.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tarnwell/Tarn", R"("/opt/tarnwell/Tarn")"},
        {"/a b/Tarn", R"("/a b/Tarn")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {"/a\\b", R"("/a\\\\b")"},
        {"/a%b", R"("/a%%b")"},
        {"/a'b;c&d", R"("/a'b;c&d")"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_argument(path), exec) << path;
    const std::string entry = autostart_entry("/a b/Tarn");
    EXPECT_NE(entry.find("\nExec=\"/a b/Tarn\"\n"), std::string::npos);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Tarn\n"));

    if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    TempDir dir;
    // One path with all the awkward characters at once, to have the validator judge the same
    // escaping that the table above spells out.
    write_file(dir.file("Tarn.desktop"), autostart_entry("/opt/a b/$x%y\"z\\w/Tarn"));
    const auto [code, out] = shell("desktop-file-validate " + quoted(dir.file("Tarn.desktop")));
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out, "");
}

TEST(LoginFiles, ThePolkitRuleNamesOneUnitOneVerbAndOneUser) {
    // The user name ends up inside a quoted string of the rule, so a quote in it must be escaped
    // or it would end that string early.
    const std::string rule = login_unit_rule(1000, "al\"ice");
    EXPECT_NE(rule.find(R"(action.lookup("unit") == "tarnwell-indexer@1000.service")"),
              std::string::npos);
    EXPECT_NE(rule.find(R"(action.lookup("verb") == "start")"), std::string::npos);
    EXPECT_NE(rule.find(R"(subject.user == "al\"ice")"), std::string::npos) << rule;
    EXPECT_EQ(login_rule_name(1000), "50-tarnwell-indexer-1000.rules");
}

// A space can be carried, but a path must be absolute and free of control characters, quotes,
// backslashes and bytes that are not UTF-8, such as 0xFF. The escaping functions are tested with
// some of these characters all the same.
TEST(LoginFiles, OnlyPathsTheFilesCanCarry) {
    EXPECT_TRUE(path_fits_login_files("/opt/a b/Tarn"));
    EXPECT_FALSE(path_fits_login_files(""));
    EXPECT_FALSE(path_fits_login_files("Tarn"));
    EXPECT_FALSE(path_fits_login_files("/a\nb"));
    EXPECT_FALSE(path_fits_login_files("/a\tb"));
    EXPECT_FALSE(path_fits_login_files("/a\xFF"));
    EXPECT_FALSE(path_fits_login_files("/a\"b"));
    EXPECT_FALSE(path_fits_login_files("/a'b"));
    EXPECT_FALSE(path_fits_login_files("/a\\b"));
}

TEST(ProgramOwnership, OnlyRootMayChangeTheProgramsOrTheirFolders) {
    // An empty result means there is no objection; otherwise the text says what is wrong.
    EXPECT_EQ(unsafe_program_reason({"/usr/bin/env"}), std::nullopt);
    TempDir dir;  // under /tmp, which everyone may write
    make_program(dir.file("Tarn"));
    EXPECT_TRUE(unsafe_program_reason({dir.file("Tarn")}).has_value());
    EXPECT_TRUE(unsafe_program_reason({"relative/Tarn"}).has_value());
    EXPECT_TRUE(unsafe_program_reason({"/usr/bin/no-such-program"}).has_value());

    RootOwnedProgram p;
    NEED_ROOT_OWNED(p);
    const std::string bin = p.folder + "/bin";
    ::chmod(bin.c_str(), 0775);
    // The program files are untouched here. Group write on the folder is enough, because whoever
    // may write to a folder can replace the files in it, and the reason names the folder.
    EXPECT_EQ(unsafe_program_reason({p.program, bin + "/tarn"}),
              bin + " may be changed by users other than root");
    ::chmod(bin.c_str(), 0755);
    ::chmod(p.program.c_str(), 0757);
    EXPECT_TRUE(unsafe_program_reason({p.program}).has_value());
    ::chmod(p.program.c_str(), 0755);
    // Each change is undone before the next one, so that each check fails for its own cause alone.
    // Here the mode is back at 0755 and only the owner is wrong.
    ASSERT_EQ(::chown(p.program.c_str(), 65534, 65534), 0);
    EXPECT_EQ(unsafe_program_reason({p.program}), p.program + " is not owned by root");
    ASSERT_EQ(::chown(p.program.c_str(), 0, 0), 0);
    // A link in a safe folder to a program the user may replace.
    fs::remove(bin + "/tarn");
    fs::create_symlink(dir.file("Tarn"), bin + "/tarn");
    // The link's own folder passes, so the refusal has to come from following the link to its
    // target.
    EXPECT_TRUE(unsafe_program_reason({p.program, bin + "/tarn"}).has_value());
}

// Start at login as the user's side switches it, with pkexec and systemctl as stand-ins: the
// stand-in pkexec does what root's side would do to the unit file when `root_side` says so.
struct Login {
    TempDir dir;
    DesktopSettings settings;
    // What pkexec answers. The callback reads it on each call, so a test can change it between two
    // switches.
    std::optional<int> pkexec = 0;
    bool root_side = true;
    RecordingStarter starter{[this](const Command& c) -> os::Result<std::optional<int>> {
        const std::string unit = settings.unit_folder + "/" + login_unit_name(settings.uid);
        if (c.argv[0] == settings.systemctl) {
            // The unit file's existence stands for its being enabled, so what the pkexec branch
            // below writes or removes is what the next query reports.
            return std::optional<int>(fs::exists(unit) ? 0 : 1);  // is-enabled
        }
        // argv holds pkexec, the program and then the switch, hence index 2. With any other exit
        // code the unit folder stays as it was.
        if (c.argv[0] == settings.pkexec && pkexec == 0 && root_side) {
            if (c.argv[2] == install_unit_switch) write_file(unit, "unit");
            if (c.argv[2] == remove_unit_switch) fs::remove(unit);
        }
        return pkexec;
    }};
    StartAtLogin login{settings, starter};

    Login() {
        settings.uid = 1000;
        settings.unit_folder = dir.path() + "/units";
        settings.config_home = dir.path() + "/config";
        settings.data_folder = dir.path() + "/data/Tarnwell";
        fs::create_directories(settings.unit_folder);
        fs::create_directories(settings.data_folder);
    }
    bool autostart() const { return fs::exists(settings.autostart_path()); }
    Log elevated() const {
        Log out;
        for (const auto& line : starter.lines()) {
            // Keeps only the commands that would show a prompt; the systemctl queries in between
            // are left out of the comparison.
            if (line.starts_with(settings.pkexec)) out.push_back(line);
        }
        return out;
    }
};

TEST(StartAtLogin, AProgramThatRootMustNotRunIsRefusedWritingNothing) {
    Login l;
    TempDir unsafe;
    make_program(unsafe.file("Tarn"));
    make_program(unsafe.file("bin/tarn"));
    EXPECT_FALSE(l.login.set(unsafe.file("Tarn"), true));
    EXPECT_TRUE(l.starter.commands.empty());
    EXPECT_FALSE(l.autostart());
    // An empty program path is refused in the same way, before any command is run.
    EXPECT_FALSE(l.login.set("", true));
    EXPECT_TRUE(l.starter.commands.empty());
}

TEST(StartAtLogin, SwitchingOnAndOff) {
    RootOwnedProgram p;
    NEED_ROOT_OWNED(p);
    // The unit's service is given the data folder, its links resolved.
    const auto install = [&](const Login& l) {
        return "/usr/bin/pkexec " + p.program + " " + install_unit_switch + " " +
               *os::real_path(l.settings.data_folder);
    };
    const std::string remove = "/usr/bin/pkexec " + p.program + " " + remove_unit_switch;
    for (int declined : {126, 127, 1}) {
        Login l;
        l.pkexec = declined;
        EXPECT_FALSE(l.login.set(p.program, true));
        EXPECT_EQ(l.elevated(), Log{install(l)});
        // The autostart entry is written only after the unit is there, so a declined prompt leaves
        // nothing half switched on.
        EXPECT_FALSE(l.autostart());
    }
    {
        Login l;  // pkexec said yes but no unit came of it
        l.root_side = false;
        EXPECT_FALSE(l.login.set(p.program, true));
        EXPECT_FALSE(l.autostart());
    }
    Login l;
    EXPECT_FALSE(l.login.item_checked());
    EXPECT_TRUE(l.login.set(p.program, true));
    EXPECT_EQ(l.elevated(), Log{install(l)});
    EXPECT_EQ(read_file(l.settings.autostart_path()), autostart_entry(p.program));
    EXPECT_TRUE(l.login.item_checked());
    // Once the unit is there, switching on again writes only the autostart entry.
    fs::remove(l.settings.autostart_path());
    // The unit alone is not enough for the item to show as checked; the autostart entry must exist
    // too.
    EXPECT_FALSE(l.login.item_checked());
    EXPECT_TRUE(l.login.set(p.program, true));
    // Still the single install from before: the log was not cleared, so a second prompt would show
    // up as another line.
    EXPECT_EQ(l.elevated(), Log{install(l)});
    EXPECT_TRUE(l.autostart());

    // Off with the prompt dismissed: the entry goes, the unit stays, and it reports failure.
    l.pkexec = 126;
    EXPECT_FALSE(l.login.set(p.program, false));
    EXPECT_EQ(l.elevated(), (Log{install(l), remove}));
    EXPECT_FALSE(l.autostart());
    EXPECT_FALSE(l.login.item_checked());
    l.pkexec = 0;
    EXPECT_TRUE(l.login.set(p.program, false));
    // The entry is already gone, yet switching off asks again because the unit is still there.
    // That makes two removals after the one install.
    EXPECT_EQ(l.elevated(), (Log{install(l), remove, remove}));
    EXPECT_FALSE(l.login.logon_task_exists());
}

TEST(StartAtLogin, RootsSideWritesTheUnitAndRuleForThePkexecUserOnly) {
    RootOwnedProgram p;
    NEED_ROOT_OWNED(p);
    TempDir dir;
    DesktopSettings s;
    s.own_path = p.program;
    s.unit_folder = dir.path() + "/system";
    s.polkit_rules_folder = dir.path() + "/rules.d";
    fs::create_directories(s.unit_folder);
    const std::string data = dir.path() + "/data";
    fs::create_directories(data);
    s.args = {install_unit_switch, data};
    // Captured by reference, so a later assignment changes what the recorded systemctl enable
    // returns.
    int enable = 0;
    RecordingStarter starter([&](const Command& c) -> os::Result<std::optional<int>> {
        return std::optional<int>(c.argv[1] == "enable" ? enable : 0);
    });
    EXPECT_EQ(apply_login_unit(s, starter, true), 2);  // not started through pkexec
    s.root = true;
    // The test's own user plays the one who called pkexec, so the folders made here belong to the
    // right user.
    s.pkexec_uid = os::effective_user();
    const auto user = os::child_user_of(*s.pkexec_uid);
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(apply_login_unit(s, starter, true), 0);
    const std::string unit = s.unit_folder + "/" + login_unit_name(*s.pkexec_uid);
    const std::string rule = s.polkit_rules_folder + "/" + login_rule_name(*s.pkexec_uid);
    EXPECT_EQ(read_file(unit), login_unit(p.program, *s.pkexec_uid, data));
    EXPECT_EQ(read_file(rule), login_unit_rule(*s.pkexec_uid, user->name));
    struct stat st {};
    ::stat(unit.c_str(), &st);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so 0644 means none of those three is set.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const std::string name = login_unit_name(*s.pkexec_uid);
    // The order counts: systemd has to reload before it can enable a new unit, and on removal the
    // unit is disabled while its file still exists.
    EXPECT_EQ(starter.lines(),
              (Log{"/usr/bin/systemctl daemon-reload", "/usr/bin/systemctl enable " + name}));

    starter.commands.clear();
    EXPECT_EQ(apply_login_unit(s, starter, false), 0);
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::exists(rule));
    EXPECT_EQ(starter.lines(),
              (Log{"/usr/bin/systemctl disable " + name, "/usr/bin/systemctl daemon-reload"}));

    enable = 1;  // a unit that cannot be enabled is taken back
    EXPECT_EQ(apply_login_unit(s, starter, true), 1);
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::exists(rule));

    // The data folder must be the user's own, and no link; without one there is no unit.
    enable = 0;
    fs::create_symlink(data, dir.path() + "/link");
    // A link to a good folder, a folder that does not exist and a relative path.
    std::vector<std::string> refused = {dir.path() + "/link", dir.path() + "/missing", "data"};
    // Only root may give a folder away, so the case of another user's folder is added just when
    // the test runs as root. The user ID one above the caller's is enough to make it foreign.
    if (::geteuid() == 0) {
        fs::create_directories(dir.path() + "/theirs");
        ASSERT_EQ(::chown((dir.path() + "/theirs").c_str(), *s.pkexec_uid + 1, 0), 0);
        refused.push_back(dir.path() + "/theirs");
    }
    for (const std::string& given : refused) {
        s.args = {install_unit_switch, given};
        EXPECT_EQ(apply_login_unit(s, starter, true), 1) << given;
        EXPECT_FALSE(fs::exists(unit)) << given;
    }
    s.args = {install_unit_switch};
    EXPECT_EQ(apply_login_unit(s, starter, true), 1);
    EXPECT_FALSE(fs::exists(unit));
    // A valid folder again, so that the program's path is the only thing left to refuse below.
    s.args = {install_unit_switch, data};

    // Root checks the program itself: its own path, whatever the user's side said.
    TempDir unsafe;
    make_program(unsafe.file("Tarn"));
    s.own_path = unsafe.file("Tarn");
    enable = 0;
    EXPECT_EQ(apply_login_unit(s, starter, true), 1);
    EXPECT_FALSE(fs::exists(unit));
}

}  // namespace
