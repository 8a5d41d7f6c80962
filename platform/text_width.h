// platform/text_width.h - how many terminal columns a text takes: East Asian
// wide and fullwidth characters two, combining marks and other zero-width
// characters none, every other character one.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Columns of one character (a Unicode code point).
int char_columns(char32_t c);

// Columns of UTF-8 text as a terminal shows it. A byte that starts no valid
// character takes one column (the terminal shows a replacement); control
// characters take none, TAB one.
std::size_t text_columns(std::string_view text);

}  // namespace platform
