#include "console/command_sql.h"

#include "present/execution.h"

namespace console {

void send_tracked_and_show(present::ConsoleState& state, std::string_view text) {
  if (!state.conn) {
    present::recover_connection(state);
    return;
  }
  std::int64_t start = state.millis();
  std::unique_ptr<client::ResultSet> result = present::execute_statement(state, text);
  std::int64_t end = state.millis();
  present::print_outcome(state, std::move(result), state.buffer.first_word, start, end);
}

}  // namespace console
