/*
 * Carries the desktop core's requests out with GTK 3 and WebKitGTK and brings what happens back to
 * it as events. Control enters through run_loop, which stores the core's handler; the start
 * notice, the close request and the queued events then meet in one handle method, which ends the
 * loop when the core asks for it. The tray, hot key and page message code only put events on the
 * queue, and an idle callback on the main loop empties it. Setup has an order: the loop, then the
 * window, then the web view and the menu, and the tray icon after the menu.
 */
#include "gtk/gtk_toolkit.h"

#include <gdk/gdkx.h>

#include "core/page_origin.h"
#include "gtk/gtk_parts.h"

namespace desktop {

namespace {

// Defines window.ipc.postMessage on every page of the top frame; what the page posts reaches
// the handler only while the web view shows the service's page.
constexpr const char* ipc_bridge =
    "(function(){var h=window.webkit&&window.webkit.messageHandlers&&"
    "window.webkit.messageHandlers.tarnwellIpc;if(!h)return;"
    "Object.defineProperty(window,'ipc',{value:Object.freeze({postMessage:function(m){"
    "h.postMessage(String(m));}}),writable:false,configurable:false});})();";

}  // namespace

// Takes four bytes a pixel, eight bits a channel with alpha, and rows without padding: an icon 32
// pixels wide would have rows of 128 bytes. g_bytes_new copies the pixels and the pixbuf keeps its
// own reference to that copy, so neither the icon nor the local reference has to last.
GdkPixbuf* icon_pixbuf(const IconPixels& icon) {
    GBytes* bytes = g_bytes_new(icon.data(), icon.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon_size,
                                                  icon_size, icon_size * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The window and its web view.

void GtkDesktopWindow::set_visible(bool visible) {
    GtkWindow* window = GTK_WINDOW(window_);
    if (!visible) {
        // The window manager places a window that is mapped again as a new one: it comes back
        // where and as large as it was hidden. A maximised one comes back maximised.
        if (gtk_widget_get_visible(window_) && !gtk_window_is_maximized(window)) {
            Place p;
            gtk_window_get_position(window, &p.x, &p.y);
            gtk_window_get_size(window, &p.width, &p.height);
            place_ = p;
        }
        gtk_widget_hide(window_);
        return;
    }
    // The first showing must reach the web view inside too, hence show_all. Later ones need only
    // the window, as its children keep their own visible state while it is hidden.
    if (!shown_once_) {
        shown_once_ = true;
        gtk_widget_show_all(window_);
        return;
    }
    // Only a window that is hidden now goes back to its remembered place; one already on screen
    // would otherwise jump to where it was last hidden.
    const bool again = place_ && !gtk_widget_get_visible(window_);
    if (again) {
        gtk_window_move(window, place_->x, place_->y);
        gtk_window_resize(window, place_->width, place_->height);
    }
    gtk_widget_show(window_);
    // Asked once more of the mapped window: on mapping, the window manager pulls a window that
    // reaches past the screen's edge back onto the screen, which a move of the user's did not.
    // Not where no monitor shows any of it any more (one was unplugged meanwhile).
    if (again && on_a_monitor(*place_)) gtk_window_move(window, place_->x, place_->y);
}

// One shared pixel is enough, touching edges are not: beside a single monitor 1920 wide at x 0, a
// window at x 1900 still counts, one at x 1920 does not.
bool GtkDesktopWindow::on_a_monitor(const Place& place) const {
    GdkDisplay* display = gtk_widget_get_display(window_);
    const GdkRectangle area{place.x, place.y, place.width, place.height};
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle monitor{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &monitor);
        if (gdk_rectangle_intersect(&monitor, &area, nullptr)) return true;
    }
    return false;
}

bool GtkDesktopWindow::visible() const {
    return gtk_widget_get_visible(window_);
}

void GtkDesktopWindow::restore() {
    gtk_window_deiconify(GTK_WINDOW(window_));
}

bool GtkDesktopWindow::has_focus() const {
    // The X server's input focus, not GTK's idea of it: while the hot key's grab is active GTK
    // counts the window as inactive.
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) {
        return gtk_window_is_active(GTK_WINDOW(window_));
    }
    Display* x = GDK_WINDOW_XDISPLAY(gdk_window);
    const ::Window own = GDK_WINDOW_XID(gdk_window);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    // The focus may sit on a child window, so the walk climbs from it towards the root and
    // succeeds on meeting this program's window. None and PointerRoot are no real windows and end
    // it at once.
    while (focus != None && focus != PointerRoot) {
        if (focus == own) return true;
        ::Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, focus, &root, &parent, &children, &count)) return false;
        // Xlib allocates the child list even though only the parent is wanted here.
        if (children != nullptr) XFree(children);
        // The topmost window under the root was reached without a match, so the focus belongs to
        // another window.
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

// Window managers may refuse to raise a window for a request with an old or missing time. The time
// of the input that asked for it is used when there is one; with 0, the server's current time
// stands in. A window not realised yet has no GDK window to ask with and keeps 0.
void GtkDesktopWindow::bring_to_front() {
    uint32_t time = input_time_;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (time == 0 && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        time = gdk_x11_get_server_time(gdk_window);
    }
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

void GtkDesktopWindow::focus_web_view() {
    if (web_view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

// Like load_html and run_script, this uses web_view_ unchecked, so create_web_view must have
// succeeded before. The load also passes on_decide_policy, which judges it by service_port_, so
// allow_service has to come first.
void GtkDesktopWindow::navigate(const std::string& url) {
    webkit_web_view_load_uri(web_view_, url.c_str());
}

void GtkDesktopWindow::load_html(const std::string& html) {
    webkit_web_view_load_html(web_view_, html.c_str(), nullptr);
}

// The length -1 means the script ends at its null byte. With no callback given, its result and any
// error are dropped.
void GtkDesktopWindow::run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// Returning TRUE tells WebKit the decision was made here; FALSE leaves it to WebKit's default, as
// for responses. Requests for a new window are refused whatever their address, and a navigation
// without an address is refused too.
gboolean GtkDesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<GtkDesktopWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && navigation_allowed(uri, w->service_port_)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void GtkDesktopWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                         gpointer self) {
    auto* w = static_cast<GtkDesktopWindow*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge turns everything into a string, so another type can only come from a page that
    // calls the message handler directly.
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    // Read now and sent along, because the event is handled later, when the view may already show
    // another page.
    const char* uri = webkit_web_view_get_uri(w->web_view_);
    (void)w->queue_.send(IpcEvent{text, uri != nullptr ? uri : ""});
    g_free(text);
}

std::expected<void, Failure> GtkDesktopWindow::create_web_view(const WebViewSpec& spec) {
    const std::string cache = spec.data_folder + "/cache";
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", spec.data_folder.c_str(),
                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Not named "tarn": the page would take a handler of that name for a host of another kind.
    g_signal_connect(content, "script-message-received::tarnwellIpc", G_CALLBACK(on_script_message),
                     this);
    // The signal is connected before the name is registered, so no message can arrive without a
    // listener.
    if (!webkit_user_content_manager_register_script_message_handler(content, "tarnwellIpc")) {
        return std::unexpected("cannot register the page's message handler");
    }
    WebKitUserScript* bridge =
        webkit_user_script_new(ipc_bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Injected at document start, so window.ipc exists before the page's own scripts run.
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    // The context and the content manager can be given only at construction; the view takes its
    // own references, so the local ones are dropped right after.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    if (view == nullptr) return std::unexpected("cannot create the web view");
    web_view_ = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    gtk_container_add(GTK_CONTAINER(window_), view);
    // Loaded last, when the bridge, the message handler and the policy check are all in place.
    webkit_web_view_load_html(web_view_, spec.initial_html.c_str(), nullptr);
    return {};
}

// The toolkit.

GtkToolkit::GtkToolkit(const DesktopSettings& settings) : settings_(settings) {}
// Defined here because the header only declares the tray, hot key, clipboard and other part types,
// and unique_ptr needs them complete to delete them.
GtkToolkit::~GtkToolkit() = default;

std::expected<void, Failure> GtkToolkit::create_loop(EventQueue& queue) {
    // The hot key and the XEmbed tray are X11's; under Wayland this runs through Xwayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    queue_ = &queue;
    // g_idle_add may be called from any thread, so a wake from elsewhere still has its events
    // handled on the main loop. A surplus drain finds the queue empty and does nothing.
    queue.set_wake([this] { g_idle_add(drain, this); });
    return {};
}

std::expected<Window*, Failure> GtkToolkit::create_window(const WindowSpec& spec) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::unexpected("cannot create the window");
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (GdkPixbuf* icon = icon_pixbuf(*spec.icon)) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    window_ = std::make_unique<GtkDesktopWindow>(window, *queue_);
    // TRUE keeps GTK from destroying the window on a close request; what happens instead is up to
    // the core's handler. The event goes straight to handle, not through the queue.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                         static_cast<GtkToolkit*>(self)->handle(CloseRequested{});
                         return gboolean{TRUE};
                     }),
                     this);
    // The only source for minimised(): the flag follows the state the window manager reports.
    // FALSE lets GTK's own handling go on.
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer w) {
                         static_cast<GtkDesktopWindow*>(w)->set_iconified(
                             (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
                         return gboolean{FALSE};
                     }),
                     window_.get());
    drag_ = std::make_unique<GtkFileDrag>(window);
    return window_.get();
}

std::expected<void, Failure> GtkToolkit::create_web_view(const WebViewSpec& spec) {
    return window_->create_web_view(spec);
}

Menu& GtkToolkit::create_menu(const MenuSpec& spec) {
    tray_ = std::make_unique<GtkTrayMenu>(*queue_, *window_, spec);
    return *tray_;
}

std::expected<void, TrayFailure> GtkToolkit::create_tray(const TraySpec& spec) {
    return tray_->show_icon(spec, settings_.data_folder + "/icons");
}

bool GtkToolkit::register_hot_key() {
    hot_key_ = std::make_unique<X11HotKey>(*queue_, *window_);
    return hot_key_->grab();
}

// Made on first use, so a null clipboard_ tells run_loop that there is nothing to store at the
// end.
Clipboard& GtkToolkit::clipboard() {
    if (!clipboard_) clipboard_ = std::make_unique<GtkFileClipboard>();
    return *clipboard_;
}

FileDrag& GtkToolkit::drag() {
    return *drag_;
}

FileManager& GtkToolkit::file_manager() {
    if (!file_manager_) file_manager_ = std::make_unique<DbusFileManager>();
    return *file_manager_;
}

// gtk_main_quit only asks the loop to return, so the rest of a drained batch still comes through
// here. If a batch holds a quit and then a click, ended_ drops the click, and the exit code stays
// that of the quit.
void GtkToolkit::handle(const LoopEvent& event) {
    if (ended_) return;
    const Flow flow = handler_(event);
    if (flow.exit) {
        ended_ = true;
        exit_code_ = flow.exit_code;
        gtk_main_quit();
    }
}

gboolean GtkToolkit::start_notice(gpointer self) {
    static_cast<GtkToolkit*>(self)->handle(LoopStarted{});
    return G_SOURCE_REMOVE;
}

gboolean GtkToolkit::drain(gpointer self) {
    auto* toolkit = static_cast<GtkToolkit*>(self);
    for (auto& event : toolkit->queue_->take_all()) toolkit->handle(event);
    return G_SOURCE_REMOVE;
}

int GtkToolkit::run_loop(const std::function<Flow(const LoopEvent&)>& handler) {
    handler_ = handler;
    // Before anything the queue holds: the start notice is the loop's first event.
    g_idle_add_full(G_PRIORITY_HIGH, start_notice, this, nullptr);
    // Picks up what was sent before the loop ran. GLib runs lower priority numbers first, so this
    // default idle at 200 follows the notice at -100.
    g_idle_add(drain, this);
    gtk_main();
    // Under X11 the owner of the clipboard serves its content, which would be lost with this
    // process unless a manager takes it over.
    if (clipboard_) clipboard_->store();
    return exit_code_;
}

}  // namespace desktop
