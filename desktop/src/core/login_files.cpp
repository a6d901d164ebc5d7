#include "core/login_files.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace desktop {

std::string login_unit_name(uid_t uid) {
    return "tarnwell-indexer@" + std::to_string(uid) + ".service";
}

std::string login_rule_name(uid_t uid) {
    return "50-tarnwell-indexer-" + std::to_string(uid) + ".rules";
}

bool path_fits_login_files(std::string_view path) {
    if (path.empty() || path.front() != '/' || !tarn::valid_utf8(path)) return false;
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would count as below
    // 0x20 and every non-ASCII path would be refused.
    for (char c : path) {
        // systemd refuses these in an executable's name.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\'' ||
            c == '\\') {
            return false;
        }
    }
    return true;
}

std::string desktop_exec_argument(std::string_view argument) {
    // The quoting rule first ('"', '`', '$' and '\' get a backslash, "%" is doubled), then the
    // rule of string values, which doubles every backslash once more.
    std::string quoted = "\"";
    // For a$b this pass gives "a\$b" and the next one "a\\$b"; a single backslash in the argument
    // ends up as four.
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    // Runs over the finished text, because the backslashes added by the first pass must be doubled
    // too.
    for (char c : quoted) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string systemd_exec_path(std::string_view path) {
    // systemd takes the executable's name as it stands but for its specifiers.
    std::string out = "\"";
    // A lone "%" would start a specifier: /opt/50%/x is written as /opt/50%%/x.
    for (char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string systemd_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '%' || c == '$') out += c;
        out += c;
    }
    out += '"';
    return out;
}

std::string autostart_entry(std::string_view program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tarn\n"
           "Comment=Find any file by name (Ctrl+Alt+F)\n"
           "Exec=" +
           desktop_exec_argument(program) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string login_unit(std::string_view program, uid_t uid, std::string_view data_folder) {
    const std::string id = std::to_string(uid);
    const std::string runtime = "/run/user/" + id;
    return "# Written by Tarn when \"Start at login\" was switched on; removed when it is switched "
           "off.\n"
           "[Unit]\n"
           "Description=Tarn (Tarnwell): keeps the file index current, reading every folder for "
           "speed\n"
           "After=user@" +
           id +
           ".service\n"
           "PartOf=user@" +
           id +
           ".service\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "User=" +
           id +
           "\n"
           "ExecStart=" +
           systemd_exec_path(program) + " --service " + systemd_exec_argument(data_folder) +
           "\n"
           "Environment=\"XDG_RUNTIME_DIR=" +
           runtime + "\" \"DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime +
           "/bus\"\n"
           "AmbientCapabilities=CAP_DAC_READ_SEARCH\n"
           "CapabilityBoundingSet=CAP_DAC_READ_SEARCH\n"
           "NoNewPrivileges=yes\n"
           "\n"
           "[Install]\n"
           "WantedBy=user@" +
           id + ".service\n";
}

std::string login_unit_rule(uid_t uid, std::string_view user_name) {
    // A JSON string is also a JavaScript literal, so a quote in the name cannot end it. Output is
    // pure ASCII, and invalid UTF-8 is replaced instead of throwing.
    const auto js_text = [](std::string_view s) {
        return nlohmann::json(std::string(s))
            .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    // For other requests the function returns nothing, which leaves the decision to polkit's
    // remaining rules.
    return "// Written by Tarn with " + login_unit_name(uid) +
           ": its user may start it without a password.\n"
           "polkit.addRule(function(action, subject) {\n"
           "    if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
           "        action.lookup(\"unit\") == " +
           js_text(login_unit_name(uid)) +
           " &&\n"
           "        action.lookup(\"verb\") == \"start\" &&\n"
           "        subject.user == " +
           js_text(user_name) +
           ") {\n"
           "        return polkit.Result.YES;\n"
           "    }\n"
           "});\n";
}

}  // namespace desktop
