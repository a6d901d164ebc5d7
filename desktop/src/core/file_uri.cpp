#include "core/file_uri.h"

#include "base/path_bytes.h"

namespace desktop {

std::string file_uri(std::string_view path) {
    return "file://" + tarn::percent_encode_bytes(path);
}

std::string parent_folder(std::string_view path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.substr(0, end).rfind('/');
    // "/a/b//" is trimmed to "/a/b" and gives "/a"; "/", "a" and an empty path come back
    // unchanged.
    if (slash == std::string_view::npos || end <= 1) return std::string(path);
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

ClipboardFiles clipboard_files(std::string_view path, bool cut) {
    const std::string uri = file_uri(path);
    return {uri + "\r\n", std::string(cut ? "cut" : "copy") + "\n" + uri};
}

}  // namespace desktop
