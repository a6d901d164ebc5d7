// The texts the web view shows before the service's page arrives, and the script that puts
// the keyboard in the page's search box.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// "&", "<", ">" and '"' as character references.
std::string html_escape(std::string_view text);

// The page shown while the service starts.
std::string loading_page();

// The loading page with its text replaced by "Tarn could not start: " and the message, escaped.
std::string failure_page(std::string_view message);

// Focuses the search box and selects its text; does nothing on a page without one.
extern const char* const focus_search_script;

}  // namespace desktop
