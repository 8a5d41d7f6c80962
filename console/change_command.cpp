#include "console/change_command.h"

#include "session/console_state.h"

namespace console {

Change change_statement_text(std::string_view text, std::string_view after_prefix) {
  Change change;
  std::size_t slash = after_prefix.find('/');
  if (slash == std::string_view::npos || after_prefix.find('/', slash + 1) != std::string_view::npos) {
    change.result = ChangeResult::usage;
    return change;
  }
  std::string_view old_part = after_prefix.substr(0, slash);
  std::string_view new_part = after_prefix.substr(slash + 1);
  if (old_part.size() > max_change_part || new_part.size() > max_change_part) {
    change.result = ChangeResult::part_too_long;
    return change;
  }
  if (old_part.empty()) {
    change.result = ChangeResult::changed;
    change.text.assign(text);
    return change;
  }
  std::size_t at = text.find(old_part);
  if (at == std::string_view::npos) {
    change.result = ChangeResult::not_found;
    return change;
  }
  std::size_t from = 0;
  while (at != std::string_view::npos) {
    change.text.append(text.substr(from, at - from));
    change.text.append(new_part);
    from = at + old_part.size();
    at = text.find(old_part, from);
  }
  change.text.append(text.substr(from));
  // The text must fit the statement buffer with its terminator.
  if (change.text.size() >= present::sql_buffer_size) {
    change.text.clear();
    change.result = ChangeResult::result_too_long;
    return change;
  }
  change.result = ChangeResult::changed;
  return change;
}

}  // namespace console
