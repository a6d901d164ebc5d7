/*
 * Shows the tray icon and its menu and turns clicks on them into events on the queue. The
 * constructor builds the menu once; show_icon then picks a host for it: a GtkStatusIcon where an
 * XEmbed notification area exists, otherwise an AppIndicator. With the status icon, on_button
 * sends TrayEvents and on_popup opens the menu. The indicator is given the menu itself, so from
 * there only MenuEvents arrive. Items that can be chosen carry their id as object data, which
 * on_activate reads back to fill the event.
 */
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include "gtk/gtk_parts.h"
#include "os/file.h"

namespace desktop {

namespace {

// True when an XEmbed notification area owns its selection on the default screen.
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    // A Wayland display has no X selection to ask about, so the answer is false and show_icon
    // takes the indicator.
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The selection is named per screen: default screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    const Atom selection = XInternAtom(x, name.c_str(), False);
    return XGetSelectionOwner(x, selection) != None;
}

const char* item_id(GtkWidget* item) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tarn-id"));
}

}  // namespace

GtkTrayMenu::GtkTrayMenu(EventQueue& queue, GtkDesktopWindow& window, const MenuSpec& spec)
    : queue_(queue), window_(window) {
    menu_ = gtk_menu_new();
    // A new widget has a floating reference; sinking it makes this object an owner of the menu.
    g_object_ref_sink(menu_);
    GtkWidget* open = add_item(gtk_menu_item_new_with_label(spec.open_label.c_str()), open_item_id);
    guint key = 0;
    GdkModifierType mods{};
    // The same combination X11HotKey grabs; change both together, or the menu shows the wrong key.
    gtk_accelerator_parse("<Control><Alt>f", &key, &mods);
    // Shown in the item's right-hand column; no accelerator is installed.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(open))), key, mods);
    status_ = add_item(gtk_menu_item_new_with_label(spec.status.c_str()), nullptr);
    gtk_widget_set_sensitive(status_, FALSE);
    add_item(gtk_separator_menu_item_new(), nullptr);
    login_ = gtk_check_menu_item_new_with_label(spec.login_label.c_str());
    // Set before the handler is connected, so that the initial state sends no event.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(login_), spec.login_checked);
    // Wired by hand because add_item connects "activate" and does not keep the handler id, which
    // set_login_checked needs for blocking.
    g_object_set_data(G_OBJECT(login_), "tarn-id", const_cast<char*>(login_item_id));
    login_handler_ = g_signal_connect(login_, "toggled", G_CALLBACK(on_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), login_);
    add_item(gtk_separator_menu_item_new(), nullptr);
    add_item(gtk_menu_item_new_with_label(spec.quit_label.c_str()), quit_item_id);
    gtk_widget_show_all(menu_);
}

GtkWidget* GtkTrayMenu::add_item(GtkWidget* item, const char* id) {
    // Without an id, as for the separators and the status line, nothing is connected and the item
    // sends no event. The id is stored as a pointer, not copied, so it must outlive the item.
    if (id != nullptr) {
        g_object_set_data(G_OBJECT(item), "tarn-id", const_cast<char*>(id));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    return item;
}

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
    // GDK sends these in addition to the plain presses, so a double click also queues two ordinary
    // down events.
    if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) {
        e.kind = TrayEvent::Kind::double_click;
    }
    e.button = event->button == 1   ? MouseButton::left
               : event->button == 3 ? MouseButton::right
                                    : MouseButton::middle;
    e.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down;
    if (event->button == 1) menu->window_.set_input_time(event->time);
    (void)menu->queue_.send(e);
    // FALSE lets GTK go on handling the click, which leads to "popup-menu" and on_popup.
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
    GdkPixbuf* pixbuf = icon_pixbuf(*spec.icon);
    if (pixbuf == nullptr) return std::unexpected(TrayFailure{true, "cannot make a pixbuf"});
    if (xembed_tray_present()) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
        // The status icon holds its own reference to the pixbuf.
        g_object_unref(pixbuf);
        if (icon == nullptr) {
            return std::unexpected(TrayFailure{false, "cannot create the status icon"});
        }
        gtk_status_icon_set_tooltip_text(icon, spec.tooltip.c_str());
        gtk_status_icon_set_title(icon, "Tarn");
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup), this);
        icon_ = G_OBJECT(icon);
        return {};
    }
    // An AppIndicator takes its icon from a file; the host shows the menu on any click.
    (void)os::create_dirs(icon_dir, 0700);
    GError* error = nullptr;
    const std::string file = icon_dir + "/tarn.png";
    // A folder that could not be created shows up here as a failed save.
    const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        TrayFailure failure{true, error != nullptr ? error->message : "cannot save the icon"};
        g_clear_error(&error);
        return std::unexpected(failure);
    }
    // The icon name is looked up in icon_dir, so it must match the tarn.png saved above.
    AppIndicator* indicator = app_indicator_new_with_path(
        "tarn", "tarn", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    if (indicator == nullptr) {
        return std::unexpected(TrayFailure{false, "cannot create the indicator"});
    }
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu_));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    icon_ = G_OBJECT(indicator);
    return {};
}

}  // namespace desktop
