// session/console_state.h - everything one console keeps for its whole life.
// The entry point makes one ConsoleState and passes it by reference, so tests
// can build as many consoles as they like.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/connection.h"
#include "client/debug_monitor.h"
#include "platform/clock.h"
#include "platform/secret.h"
#include "platform/terminal.h"
#include "present/display.h"
#include "present/sql_buffer.h"
#include "session/recovery.h"

namespace session {

// The console's display (terminal, output, settings, failure flag), which is
// all that present/ sees of it, with the session added.
struct ConsoleState : present::Display {
  explicit ConsoleState(platform::Terminal& terminal) : Display(terminal) {}

  std::unique_ptr<client::Connection> conn;  // null after a failed reconnect
  client::LoginSettings login;
  present::SqlBuffer buffer;
  Recovery recovery;

  // Where the login dialogue finds a password before it asks for one: the
  // password given in the environment (empty for none), then the password
  // file (empty path for none).
  platform::SecretText environment_password;
  std::string password_file;
  // The layout VNCONSOLE_LAYOUT chose: RESET LAYOUT goes back to it.
  present::Layout environment_layout = present::Layout::table;

  // Standard input is a terminal: a person answers the login prompts. A
  // script's failed login ends the console instead of asking again.
  bool input_is_terminal = true;
  // The warning that a mode name connects without encryption was given.
  bool warned_plain_mode = false;

  // The calendar clock of the idle limit, replaceable by tests.
  std::function<std::int64_t()> seconds = platform::seconds_now;

  // Speaks through `notices`: a member, so it is stopped and joined before the
  // Display that holds `notices` and `out` goes.
  client::DebugMonitor debug_monitor;
};

}  // namespace session
