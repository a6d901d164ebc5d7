/*
 * Turns paths into the text file managers take, working on their bytes without touching the file
 * system.
 */
#include "core/file_uri.h"

namespace desktop {

std::string file_uri(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (char ch : path) {
        // Unsigned, so that bytes from 0x80 up index the hex digits with 0 to 15, not a negative
        // number: C3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                          c == '/';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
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
