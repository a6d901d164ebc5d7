// The GTK 3 layer under the desktop core: the main loop with its event queue, the window with a
// WebKitGTK web view, the tray icon and its menu, the X11 hot key, the clipboard, drags and the
// file manager over D-Bus.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/desktop_settings.h"
#include "core/run_desktop.h"

namespace desktop {

class GtkTrayMenu;
class X11HotKey;
class GtkFileClipboard;
class GtkFileDrag;
class DbusFileManager;

class GtkDesktopWindow : public Window {
  public:
    GtkDesktopWindow(GtkWidget* window, EventQueue& queue) : window_(window), queue_(queue) {}

    void set_visible(bool visible) override;
    bool visible() const override;
    bool minimised() const override { return iconified_; }
    void restore() override;
    bool has_focus() const override;
    void bring_to_front() override;
    void focus_web_view() override;
    void allow_service(uint16_t port) override { service_port_ = port; }
    void navigate(const std::string& url) override;
    void load_html(const std::string& html) override;
    void run_script(const std::string& script) override;

    std::expected<void, Failure> create_web_view(const WebViewSpec& spec);
    GtkWidget* widget() const { return window_; }
    void set_iconified(bool iconified) { iconified_ = iconified; }
    // The X server time of the last input that may raise the window.
    void set_input_time(uint32_t time) { input_time_ = time; }

  private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                  gpointer self);

    // Where the window was when it was last hidden: the frame's corner and the inner size.
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
    };
    bool on_a_monitor(const Place& place) const;

    GtkWidget* window_;
    WebKitWebView* web_view_ = nullptr;
    std::optional<Place> place_;
    EventQueue& queue_;
    std::optional<uint16_t> service_port_;
    bool iconified_ = false;
    bool shown_once_ = false;
    uint32_t input_time_ = 0;
};

class GtkToolkit : public Toolkit {
  public:
    explicit GtkToolkit(const DesktopSettings& settings);
    ~GtkToolkit() override;

    std::expected<void, Failure> create_loop(EventQueue& queue) override;
    std::expected<Window*, Failure> create_window(const WindowSpec& spec) override;
    std::expected<void, Failure> create_web_view(const WebViewSpec& spec) override;
    Menu& create_menu(const MenuSpec& spec) override;
    std::expected<void, TrayFailure> create_tray(const TraySpec& spec) override;
    bool register_hot_key() override;
    Clipboard& clipboard() override;
    FileDrag& drag() override;
    FileManager& file_manager() override;
    int run_loop(const std::function<Flow(const LoopEvent&)>& handler) override;

  private:
    static gboolean drain(gpointer self);
    static gboolean start_notice(gpointer self);
    void handle(const LoopEvent& event);

    const DesktopSettings& settings_;
    EventQueue* queue_ = nullptr;
    std::unique_ptr<GtkDesktopWindow> window_;
    std::unique_ptr<GtkTrayMenu> tray_;
    std::unique_ptr<X11HotKey> hot_key_;
    std::unique_ptr<GtkFileClipboard> clipboard_;
    std::unique_ptr<GtkFileDrag> drag_;
    std::unique_ptr<DbusFileManager> file_manager_;
    std::function<Flow(const LoopEvent&)> handler_;
    bool ended_ = false;
    int exit_code_ = 0;
};

// The drawn icon as a pixbuf of its own (a copy of the pixels); null when it cannot be made.
GdkPixbuf* icon_pixbuf(const IconPixels& icon);

}  // namespace desktop
