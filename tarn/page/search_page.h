// The search page served at "/": one HTML document with its styles and script inline, compiled
// into the program from page/index.html.
#pragma once

#include <string_view>

namespace tarn {

std::string_view search_page();

}  // namespace tarn
