# Writes OUTPUT, a C++ source defining tarn::search_page() as the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include \"page/search_page.h\"\n\nnamespace tarn {\nnamespace {\nconstexpr char kPage[${size} + 1] = {\n${bytes}0};\n}  // namespace\n\nstd::string_view search_page() { return {kPage, ${size}}; }\n\n}  // namespace tarn\n")
