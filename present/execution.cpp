#include "present/execution.h"

namespace present {

void read_idle_limit(ConsoleState& state) { state.max_idle_time = 0; }

void run_statement(ConsoleState&) {}

std::unique_ptr<client::ResultSet> execute_statement(ConsoleState& state, std::string_view text) {
  state.last_statement = std::string(text);
  return nullptr;
}

void print_outcome(ConsoleState&, std::unique_ptr<client::ResultSet>, std::string_view, std::int64_t,
                   std::int64_t) {}

void recover_connection(ConsoleState&) {}

}  // namespace present
