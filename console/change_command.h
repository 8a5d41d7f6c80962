// console/change_command.h - c/old/new: change the statement text and run it.
#pragma once

#include <string>
#include <string_view>

namespace console {

inline constexpr std::size_t max_change_part = 1999;

enum class ChangeResult {
  changed,    // `text` holds the changed statement (possibly unchanged for an empty old)
  usage,      // not exactly one more "/"
  not_found,  // old does not occur
  part_too_long,
  result_too_long,
};

struct Change {
  ChangeResult result = ChangeResult::usage;
  std::string text;
};

// `after_prefix` is the line after its "c/"; `text` is the statement text.
// Every occurrence of old is replaced, left to right, without overlap.
Change change_statement_text(std::string_view text, std::string_view after_prefix);

}  // namespace console
