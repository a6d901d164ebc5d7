/*
 * Starts a drag of one file URI from a widget and supplies the URI when the drop target asks for
 * it. The signal handler holds a plain pointer to this object, so the object must outlive any drag
 * on the widget.
 */
#include "gtk/gtk_parts.h"

namespace desktop {

GtkFileDrag::GtkFileDrag(GtkWidget* source) : source_(source) {
    g_signal_connect(source_, "drag-data-get", G_CALLBACK(on_data_get), this);
}

void GtkFileDrag::on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                              gpointer self) {
    auto* drag = static_cast<GtkFileDrag*>(self);
    const gchar* uris[] = {drag->uri_.c_str(), nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// The URI is kept in a member because it is requested after this method has returned.
void GtkFileDrag::start(const std::string& uri) {
    uri_ = uri;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    // The mouse button is still held in the web view, which asked for the drag.
    gtk_drag_begin_with_coordinates(
        source_, list,
        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK), 1, nullptr,
        -1, -1);
    gtk_target_list_unref(list);
}

}  // namespace desktop
