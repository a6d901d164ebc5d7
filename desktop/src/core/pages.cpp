/*
 * Wraps short texts in one shared HTML frame; text from outside goes through html_escape before it
 * is put in.
 */
#include "core/pages.h"

namespace desktop {

namespace {

constexpr std::string_view loading_text = "Starting Tarn...";

// Inserts the body as markup, so callers must escape what is not their own.
std::string page_with(std::string_view body) {
    std::string page =
        "<!doctype html><meta charset=utf-8><body style=\"font:15px system-ui;color:#6b6f76;"
        "display:grid;place-items:center;height:90vh\">";
    page += body;
    page += "</body>";
    return page;
}

}  // namespace

const char* const focus_search_script =
    "var q=document.getElementById('q'); if (q) { q.focus(); q.select(); }";

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Reads the input once and never its own output, so the "&" of a new reference is not escaped
    // again: "<&" becomes "&lt;&amp;".
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string loading_page() {
    return page_with(loading_text);
}

// The message may hold any characters, such as a path with "<" in it.
std::string failure_page(std::string_view message) {
    return page_with("Tarn could not start: " + html_escape(message));
}

}  // namespace desktop
