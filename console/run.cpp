#include "console/console.h"

#include "client/debug_monitor.h"
#include "console/login_dialogue.h"
#include "console/statement_loop.h"
#include "present/execution.h"

namespace console {

int run_console(platform::Terminal& terminal, int argc, const char* const* argv) {
  present::ConsoleState state(terminal);
  apply_arguments(state.login, argc, argv);
  if (login_dialogue(state) != DialogueEnd::connected) return 1;
  present::read_idle_limit(state);
  int status = statement_loop(state);
  // A running debug monitor prints through this state's output: end it while
  // that still exists.
  client::shutdown_debug_monitor();
  return status;
}

}  // namespace console
