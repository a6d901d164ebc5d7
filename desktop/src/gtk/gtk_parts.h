// The GTK layer's smaller parts, each in a file of its own: the tray icon with its menu, the
// hot key, the clipboard, drags and the file manager.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "core/desktop_ui.h"
#include "core/event_queue.h"
#include "core/hot_key_filter.h"
#include "core/run_desktop.h"
#include "gtk/gtk_toolkit.h"

namespace desktop {

// The six-item menu, and the icon that carries it: a GtkStatusIcon while an XEmbed tray runs
// (it alone shows the pixels and the tooltip, and tells left clicks from right ones), else an
// Ayatana AppIndicator, whose menu opens on any click. The kind follows the tray's selection as
// trays come and go.
class GtkTrayMenu : public Menu {
  public:
    GtkTrayMenu(EventQueue& queue, GtkDesktopWindow& window, const MenuSpec& spec);
    void set_status(const std::string& text) override;
    bool login_checked() const override;
    void set_login_checked(bool checked) override;

    std::expected<void, TrayFailure> show_icon(const TraySpec& spec, const std::string& icon_dir);

  private:
    GtkWidget* add_item(GtkWidget* item, const char* id);
    static void on_activate(GtkMenuItem* item, gpointer self);
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
    static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self);
    static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
    static void add_structure_events(Display* x, ::Window window);
    // The status icon while the tray's selection has an owner, else the indicator.
    std::expected<void, TrayFailure> follow_tray();
    std::expected<void, TrayFailure> use_status_icon();
    std::expected<void, TrayFailure> use_indicator();

    EventQueue& queue_;
    GtkDesktopWindow& window_;
    GtkWidget* menu_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* login_ = nullptr;
    gulong login_handler_ = 0;
    GdkPixbuf* pixbuf_ = nullptr;
    std::string tooltip_;
    std::string icon_dir_;
    GObject* status_icon_ = nullptr;
    GObject* indicator_ = nullptr;
    Atom selection_ = None;       // _NET_SYSTEM_TRAY_S<screen>; None off X11
    Atom manager_ = None;         // the MANAGER message's type
    ::Window tray_owner_ = None;  // the tray whose window is watched, or None
};

// Ctrl+Alt+F grabbed on the X root window, in every combination of the lock keys, with
// detectable auto-repeat, read by a filter of this program's own.
class X11HotKey {
  public:
    X11HotKey(EventQueue& queue, GtkDesktopWindow& window) : queue_(queue), window_(window) {}
    bool grab();

  private:
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);

    EventQueue& queue_;
    GtkDesktopWindow& window_;
    unsigned keycode_ = 0;
    unsigned lock_masks_ = 0;
    HotKeyRepeatFilter repeat_;
};

class GtkFileClipboard : public Clipboard {
  public:
    void put_file(const std::string& path, bool cut) override;
    // Hands what this program put on the clipboard to a clipboard manager, before the end.
    void store();

  private:
    bool owner_ = false;
};

class GtkFileDrag : public FileDrag {
  public:
    explicit GtkFileDrag(GtkWidget* source);
    void start(const std::string& uri) override;

  private:
    static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                            gpointer self);
    GtkWidget* source_;
    std::string uri_;
};

class DbusFileManager : public FileManager {
  public:
    void show_item(const std::string& uri, std::function<void()> on_failure) override;
    void show_properties(const std::string& uri) override;
};

}  // namespace desktop
