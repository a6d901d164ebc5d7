/*
 * Asks the desktop's file manager, over the session bus, to show an item or its properties. Both
 * public methods go through one helper, which sends the request without blocking on the reply. The
 * failure action travels in a heap record that the completion callback takes over and frees.
 */
#include "base/file_manager_wait.h"
#include "gtk/gtk_parts.h"

namespace desktop {

namespace {

struct Call {
    std::function<void()> on_failure;
};

// Runs once per call from the main loop, on a reply, an error or a timeout; a null reply always
// comes with an error set.
void done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
        g_error_free(error);
        if (call->on_failure) call->on_failure();
    }
}

void call_file_manager(const char* method, const std::string& uri,
                       std::function<void()> on_failure) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        if (on_failure) on_failure();
        return;
    }
    // Not cleared by hand: g_variant_new consumes the builder below.
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", method,
                           g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           static_cast<gint>(tarn::file_manager_wait.count()), nullptr, done,
                           new Call{std::move(on_failure)});
    // The pending call holds its own reference to the connection.
    g_object_unref(bus);
}

}  // namespace

void DbusFileManager::show_item(const std::string& uri, std::function<void()> on_failure) {
    call_file_manager("ShowItems", uri, std::move(on_failure));
}

void DbusFileManager::show_properties(const std::string& uri) {
    call_file_manager("ShowItemProperties", uri, {});
}

}  // namespace desktop
