/*
 * Shows one menu through whichever kind of tray icon the desktop can display, and swaps the kind
 * while the program runs. An X event filter watches for a tray arriving or leaving; each time, the
 * current owner of the tray's selection is looked up again and the matching icon is built after
 * the other is released. At most one of the two icon objects exists at a time, while the menu,
 * pixbuf and tooltip are kept for the next swap. Clicks and menu choices leave as events on the
 * queue.
 */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include "gtk/gtk_parts.h"
#include "os/file.h"

namespace desktop {

namespace {

// The id is stored as a bare pointer, not copied, so it must outlive the item.
const char* item_id(GtkWidget* item) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarn-id"));
}

}  // namespace

GtkTrayMenu::GtkTrayMenu(EventQueue& queue, GtkDesktopWindow& window, const MenuSpec& spec)
    : queue_(queue), window_(window) {
    menu_ = gtk_menu_new();
    // A new menu has a floating reference; sinking it makes this object an owner, so the menu
    // outlives each icon that shows it.
    g_object_ref_sink(menu_);
    GtkWidget* open = add_item(gtk_menu_item_new_with_label(spec.open_label.c_str()), open_item_id);
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse("<Control><Alt>f", &key, &mods);
    // Shown in the item's right-hand column; no accelerator is installed.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(open))), key, mods);
    // Without an id it sends no events; it only carries the status text.
    status_ = add_item(gtk_menu_item_new_with_label(spec.status.c_str()), nullptr);
    gtk_widget_set_sensitive(status_, FALSE);
    add_item(gtk_separator_menu_item_new(), nullptr);
    login_ = gtk_check_menu_item_new_with_label(spec.login_label.c_str());
    // Set before the signal is connected, so the initial check mark sends no menu event. The item
    // is not built by add_item because it listens to "toggled" and needs its handler id kept for
    // set_login_checked.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(login_), spec.login_checked);
    g_object_set_data(G_OBJECT(login_), "tarn-id", const_cast<char*>(login_item_id));
    login_handler_ = g_signal_connect(login_, "toggled", G_CALLBACK(on_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), login_);
    add_item(gtk_separator_menu_item_new(), nullptr);
    add_item(gtk_menu_item_new_with_label(spec.quit_label.c_str()), quit_item_id);
    gtk_widget_show_all(menu_);
}

GtkWidget* GtkTrayMenu::add_item(GtkWidget* item, const char* id) {
    if (id != nullptr) {
        g_object_set_data(G_OBJECT(item), "tarn-id", const_cast<char*>(id));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    return item;
}

// For the login item GTK has already flipped the mark by now, so login_checked() gives the state
// the user asked for.
void GtkTrayMenu::on_activate(GtkMenuItem* item, gpointer self) {
    auto* menu = static_cast<GtkTrayMenu*>(self);
    (void)menu->queue_.send(MenuEvent{item_id(GTK_WIDGET(item))});
}

void GtkTrayMenu::set_status(const std::string& text) {
    gtk_menu_item_set_label(GTK_MENU_ITEM(status_), text.c_str());
}

bool GtkTrayMenu::login_checked() const {
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(login_));
}

void GtkTrayMenu::set_login_checked(bool checked) {
    // GTK reports a change made here as a toggle too; the handler must not take it for a click.
    g_signal_handler_block(login_, login_handler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(login_), checked);
    g_signal_handler_unblock(login_, login_handler_);
}

gboolean GtkTrayMenu::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* menu = static_cast<GtkTrayMenu*>(self);
    TrayEvent e;
    // GDK sends the extra double press after the ordinary second press, so a double click reaches
    // the queue as down, up, down, double_click, up.
    if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
        e.kind = TrayEvent::Kind::double_click;
    }
    e.button = event->button == 1   ? MouseButton::left
               : event->button == 3 ? MouseButton::right
                                    : MouseButton::middle;
    e.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
    // Kept for bring_to_front, which passes it on as the user input that justifies raising the
    // window.
    if (event->button == 1) menu->window_.set_input_time(event->time);
    (void)menu->queue_.send(e);
    // FALSE lets the icon go on to its own handling, which raises "popup-menu" on a right click;
    // TRUE would keep the menu from opening.
    return FALSE;
}

void GtkTrayMenu::on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
    auto* menu = static_cast<GtkTrayMenu*>(self);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

std::expected<void, TrayFailure> GtkTrayMenu::show_icon(const TraySpec& spec,
                                                        const std::string& icon_dir) {
    // Pixbuf, tooltip and folder are stored, not just used, because follow_tray may have to build
    // either icon again much later.
    pixbuf_ = icon_pixbuf(*spec.icon);
    if (pixbuf_ == nullptr) return std::unexpected(TrayFailure{true, "cannot make a pixbuf"});
    tooltip_ = spec.tooltip;
    icon_dir_ = icon_dir;
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        // A tray that starts later (the panel often comes up after this program at login) says
        // so with a MANAGER message on the root window; one that goes destroys its window.
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        // Each X screen has its own tray selection; screen 0 gives _NET_SYSTEM_TRAY_S0. Off X11
        // selection_ stays None, and follow_tray then settles on the indicator.
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
        selection_ = XInternAtom(x, name.c_str(), False);
        manager_ = XInternAtom(x, "MANAGER", False);
        add_structure_events(x, DefaultRootWindow(x));
        // A null window makes the filter see the events of all windows, among them the root and
        // the tray, which are not this program's.
        gdk_window_add_filter(nullptr, on_x_event, this);
    }
    return follow_tray();
}

void GtkTrayMenu::add_structure_events(Display* x, ::Window window) {
    // Added to what this connection already asks of the window: the status icon's own code
    // selects events on the tray's window too.
    XWindowAttributes attributes{};
    // XSelectInput replaces this connection's whole mask for the window, so the events already
    // asked for are put back in with the new one.
    if (XGetWindowAttributes(x, window, &attributes)) {
        XSelectInput(x, window, attributes.your_event_mask | StructureNotifyMask);
    }
}

// Asks the X server afresh instead of trusting the event that led here, so a successor that
// already holds the selection is picked up at once.
std::expected<void, TrayFailure> GtkTrayMenu::follow_tray() {
    ::Window owner = None;
    GdkDisplay* display = gdk_display_get_default();
    if (selection_ != None) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        owner = XGetSelectionOwner(x, selection_);
        if (owner != None && owner != tray_owner_) {
            // A tray that is already gone again leaves an error here; its successor, if any,
            // sends its own MANAGER message.
            gdk_x11_display_error_trap_push(display);
            add_structure_events(x, owner);
            // X errors arrive later than the request that caused them; the round trip brings them
            // in while the trap is still set.
            XSync(x, False);
            if (gdk_x11_display_error_trap_pop(display) != 0) owner = None;
        }
    }
    // Stored before the icon is built, so that on_x_event can recognise this tray's DestroyNotify;
    // None also stands for a tray that vanished during the check.
    tray_owner_ = owner;
    return owner != None ? use_status_icon() : use_indicator();
}

GdkFilterReturn GtkTrayMenu::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* menu = static_cast<GtkTrayMenu*>(self);
    const XEvent* e = static_cast<const XEvent*>(xevent);
    // In a MANAGER message the second data word names the selection taken, so managers of other
    // selections are passed over.
    const bool tray_came = e->type == ClientMessage && e->xclient.message_type == menu->manager_ &&
                           static_cast<Atom>(e->xclient.data.l[1]) == menu->selection_;
    const bool tray_went = e->type == DestroyNotify && menu->tray_owner_ != None &&
                           e->xdestroywindow.window == menu->tray_owner_;
    // Past start-up a failure leaves no icon, as no tray host leaves none; the hot key remains.
    if (tray_came || tray_went) (void)menu->follow_tray();
    // GDK and the status icon need these same events, so none is swallowed.
    return GDK_FILTER_CONTINUE;
}

std::expected<void, TrayFailure> GtkTrayMenu::use_status_icon() {
    if (status_icon_ != nullptr) return {};
    if (indicator_ != nullptr) {
        // Set passive first, so the host takes the icon away before the object is released.
        app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
        g_clear_object(&indicator_);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf_);
    if (icon != nullptr) {
        gtk_status_icon_set_tooltip_text(icon, tooltip_.c_str());
        gtk_status_icon_set_title(icon, "Tarn");
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (icon == nullptr) {
        return std::unexpected(TrayFailure{false, "cannot create the status icon"});
    }
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), this);
    status_icon_ = G_OBJECT(icon);
    return {};
}

std::expected<void, TrayFailure> GtkTrayMenu::use_indicator() {
    if (indicator_ != nullptr) return {};
    if (status_icon_ != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(GTK_STATUS_ICON(status_icon_), FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_clear_object(&status_icon_);
    }
    // An AppIndicator takes its icon from a file; the host shows the menu on any click.
    (void)os::create_dirs(icon_dir_, 0700);
    GError* error = nullptr;
    // The name has to match the icon name "tarn" given to the indicator below, which the host
    // looks up in icon_dir_.
    const std::string file = icon_dir_ + "/tarn.png";
    // A folder that could not be created shows up here, as the result of create_dirs is dropped.
    if (!gdk_pixbuf_save(pixbuf_, file.c_str(), "png", &error, nullptr)) {
        TrayFailure failure{true, error != nullptr ? error->message : "cannot save the icon"};
        g_clear_error(&error);
        return std::unexpected(failure);
    }
    AppIndicator* indicator = app_indicator_new_with_path(
        "tarn", "tarn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    if (indicator == nullptr) {
        return std::unexpected(TrayFailure{false, "cannot create the indicator"});
    }
    app_indicator_set_title(indicator, tooltip_.c_str());
    // The same menu_ serves both kinds of icon, so the status text and the check mark survive a
    // swap. It is attached before the indicator turns active, since an indicator needs a menu to
    // be shown.
    app_indicator_set_menu(indicator, GTK_MENU(menu_));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = G_OBJECT(indicator);
    return {};
}

}  // namespace desktop
