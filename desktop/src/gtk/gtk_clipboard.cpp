/*
 * Offers one file on the clipboard in two formats. GTK asks for the bytes only when another
 * program pastes, so the texts live in a heap object that clear_data frees once the clipboard
 * content is replaced.
 */
#include "core/file_uri.h"
#include "gtk/gtk_parts.h"

namespace desktop {

namespace {

GtkTargetEntry targets[] = {
    {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 0},
    {const_cast<gchar*>("text/uri-list"), 0, 1},
};

// `info` is the last number of the matching entry in `targets`, so 0 and 1 here must stay in step
// with that table.
void get_data(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
    const auto* files = static_cast<const ClipboardFiles*>(owner);
    const std::string& text = info == 0 ? files->gnome_copied : files->uri_list;
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(text.data()),
                           static_cast<gint>(text.size()));
}

void clear_data(GtkClipboard*, gpointer owner) {
    delete static_cast<ClipboardFiles*>(owner);
}

}  // namespace

void GtkFileClipboard::put_file(const std::string& path, bool cut) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto* files = new ClipboardFiles(clipboard_files(path, cut));
    // When this fails GTK ignores both callbacks, so the object must be deleted here.
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), get_data,
                                     clear_data, files)) {
        delete files;
        return;
    }
    gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
    owner_ = true;
}

void GtkFileClipboard::store() {
    if (owner_) gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

}  // namespace desktop
