// Paths as the desktop's programs take them: file URIs, and the folder that holds a path.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// "file://" and the absolute path with every byte but the unreserved ones and "/" percent-encoded.
std::string file_uri(std::string_view path);

// The folder that holds `path` ("/" for "/a"); the path itself when it has none.
std::string parent_folder(std::string_view path);

// What a copy or a cut puts on the clipboard, in the formats file managers paste.
struct ClipboardFiles {
    std::string uri_list;      // text/uri-list
    std::string gnome_copied;  // x-special/gnome-copied-files
};
ClipboardFiles clipboard_files(std::string_view path, bool cut);

}  // namespace desktop
