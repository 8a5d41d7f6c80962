#include "console/command_sql.h"

#include "present/execution.h"

namespace console {

void send_tracked_and_show(present::ConsoleState& state, std::string_view text) {
  if (!state.conn) {
    present::recover_connection(state);
    return;
  }
  std::int64_t start = state.millis();
  present::print_reply(state, present::open_statement(state, text), state.buffer.first_word, start);
}

}  // namespace console
