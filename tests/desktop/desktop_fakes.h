// Stand-ins for what the desktop core drives: a program starter that records every command and
// answers from a script, and a window, menu, clipboard, drag and file manager that log calls.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/desktop_ui.h"
#include "core/program_starter.h"

namespace desktop_testing {

using desktop::Command;

// Every way of starting a command goes through answer(), so the three overrides differ only in how
// much of the scripted answer they pass on: start_until_exec returns it whole, run turns it into a
// plain exit code, and start keeps only whether there was an error.
class RecordingStarter : public desktop::ProgramStarter {
  public:
    // Answers a command: an exit code (none: it ran on, for start_until_exec), or a start error.
    using Script = std::function<os::Result<std::optional<int>>(const Command&)>;

    explicit RecordingStarter(Script script = {}) : script_(std::move(script)) {}

    os::Result<int> run(const Command& c) override {
        auto r = answer(c);
        if (!r) return std::unexpected(r.error());
        // A script's empty optional means the program ran on; run can only return a number, so
        // that case becomes exit code 0.
        return r->value_or(0);
    }
    os::Result<void> start(const Command& c) override {
        auto r = answer(c);
        if (!r) return std::unexpected(r.error());
        // The exit code is dropped: a script that answers 126 still counts as a successful start
        // here.
        return {};
    }
    os::Result<std::optional<int>> start_until_exec(const Command& c) override { return answer(c); }

    std::vector<Command> commands;
    // The argv of every command, joined by blanks.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& c : commands) {
            std::string line;
            for (const auto& a : c.argv) line += (line.empty() ? "" : " ") + a;
            out.push_back(line);
        }
        return out;
    }

  private:
    os::Result<std::optional<int>> answer(const Command& c) {
        // Recorded before the script runs, so a command whose start fails is in the list too.
        commands.push_back(c);
        if (script_) return script_(c);
        // With no script, every command ends at once with exit code 0.
        return std::optional<int>(0);
    }
    Script script_;
};

class FakeWindow : public desktop::Window {
  public:
    void set_visible(bool v) override {
        log.push_back(v ? "show" : "hide");
        shown = v;
        // Off by default, so a window that was only shown has no focus until bring_to_front is
        // called.
        if (v && focus_follows_show) focused = true;
        // Hiding takes the focus away; otherwise a hidden window could still report has_focus().
        if (!v) focused = false;
    }
    bool visible() const override { return shown; }
    bool minimised() const override { return iconified; }
    void restore() override {
        log.push_back("restore");
        iconified = false;
    }
    bool has_focus() const override { return focused; }
    void bring_to_front() override {
        log.push_back("front");
        focused = true;
    }
    void focus_web_view() override { log.push_back("focus-view"); }
    void allow_service(uint16_t port) override { log.push_back("allow " + std::to_string(port)); }
    void navigate(const std::string& url) override { log.push_back("navigate " + url); }
    void load_html(const std::string& html) override { log.push_back("html " + html); }
    // The script's text is left out of the log, so tests can compare whole logs without depending
    // on it.
    void run_script(const std::string&) override { log.push_back("script"); }

    bool shown = false;
    bool iconified = false;
    bool focused = false;
    bool focus_follows_show = false;
    std::vector<std::string> log;
};

class FakeMenu : public desktop::Menu {
  public:
    void set_status(const std::string& text) override { status = text; }
    bool login_checked() const override { return checked; }
    void set_login_checked(bool c) override {
        checked = c;
        // Counts changes made through this setter only. A test that writes `checked` directly
        // plays the toolkit's own flip and leaves the count alone.
        ++set_from_code;
    }
    std::string status = "Starting the index...";
    bool checked = false;
    int set_from_code = 0;
};

class FakeClipboard : public desktop::Clipboard {
  public:
    void put_file(const std::string& path, bool cut) override {
        log.push_back((cut ? "cut " : "copy ") + path);
    }
    std::vector<std::string> log;
};

class FakeDrag : public desktop::FileDrag {
  public:
    void start(const std::string& uri) override { log.push_back(uri); }
    std::vector<std::string> log;
};

class FakeFileManager : public desktop::FileManager {
  public:
    void show_item(const std::string& uri, std::function<void()> on_failure) override {
        log.push_back("show " + uri);
        // The failure callback runs before show_item returns, so a test sees the fallback's
        // effects right after the call, without waiting.
        if (!answers) on_failure();
    }
    void show_properties(const std::string& uri) override { log.push_back("properties " + uri); }
    bool answers = true;
    std::vector<std::string> log;
};

}  // namespace desktop_testing
