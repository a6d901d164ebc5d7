// What the event handler asks of the toolkit: the window with its web view, the menu, the
// clipboard, drags and the file manager. The GTK layer implements them; tests use fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace desktop {

class Window {
  public:
    virtual ~Window() = default;
    virtual void set_visible(bool visible) = 0;
    virtual bool visible() const = 0;
    virtual bool minimised() const = 0;
    virtual void restore() = 0;
    // The window has the keyboard focus of the desktop.
    virtual bool has_focus() const = 0;
    // Raises and focuses the window with the time of the input that asked for it.
    virtual void bring_to_front() = 0;

    // The web view.
    virtual void focus_web_view() = 0;
    // From now on the web view may show the pages of the service at this port.
    virtual void allow_service(uint16_t port) = 0;
    virtual void navigate(const std::string& url) = 0;
    virtual void load_html(const std::string& html) = 0;
    virtual void run_script(const std::string& script) = 0;
};

// Menu item ids, as the toolkit reports them.
inline constexpr const char* open_item_id = "open";
inline constexpr const char* login_item_id = "login";
inline constexpr const char* quit_item_id = "quit";

class Menu {
  public:
    virtual ~Menu() = default;
    virtual void set_status(const std::string& text) = 0;
    virtual bool login_checked() const = 0;
    // Sets the check mark without reporting a choice of the item.
    virtual void set_login_checked(bool checked) = 0;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Offers the file as text/uri-list and x-special/gnome-copied-files, kept after the program
    // ends where a clipboard manager runs.
    virtual void put_file(const std::string& path, bool cut) = 0;
};

class FileDrag {
  public:
    virtual ~FileDrag() = default;
    // Starts a drag of the file's URI from the web view, as the mouse button is held there.
    virtual void start(const std::string& uri) = 0;
};

class FileManager {
  public:
    virtual ~FileManager() = default;
    // org.freedesktop.FileManager1.ShowItems; `on_failure` runs when no file manager answers
    // within tarn::file_manager_wait.
    virtual void show_item(const std::string& uri, std::function<void()> on_failure) = 0;
    // org.freedesktop.FileManager1.ShowItemProperties, with the same wait; failures are silent.
    virtual void show_properties(const std::string& uri) = 0;
};

}  // namespace desktop
