// console/desc_name.h - checking the name given to DESC: [schema.]table, each
// part an identifier or a double-quoted identifier, nothing after it.
#pragma once

#include <string_view>

#include "platform/terminal.h"

namespace console {

inline constexpr std::size_t max_name_part = 255;

enum class DescCheck {
  valid,
  too_long,            // "Character too many"
  unmatched_quote,     // "Double quotation marks do not match"
  unexpected_symbol,   // "Unexpected symbol:" and the character
  usage_no_blank,      // "descCommand uses the error..." ending "\n"
  usage_blank,         // "desc Command uses the error..." ending "\n"
  usage_blank_crlf,    // "desc Command uses the error..." ending "\r\n"
};

struct DescName {
  DescCheck check = DescCheck::valid;
  char symbol = 0;           // for unexpected_symbol
  bool both_quoted = false;  // schema and table both double-quoted
};

// `name` starts at the first non-blank after DESC and has had its trailing
// blanks and semicolons removed.
DescName check_desc_name(std::string_view name);

// Prints the message of a refused name; nothing for a valid one.
void print_desc_refusal(platform::Out& out, const DescName& name);

}  // namespace console
