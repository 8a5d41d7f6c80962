// console/console.h - the whole console on one terminal.
#pragma once

#include <optional>
#include <string>

#include "platform/secret.h"
#include "platform/terminal.h"
#include "session/console_state.h"

namespace console {

// The exit status when a script stopped at its first failure.
inline constexpr int stopped_on_error_status = 3;
// The exit status when a login failed and the input is not a terminal: no
// later line of a script may be taken for a login value.
inline constexpr int login_failed_status = 2;

// What scripts and pipelines set in the environment. Each is off when its
// variable is unset, and the console then behaves exactly as without them.
struct ScriptSettings {
  platform::SecretText password;  // VNCONSOLE_PASSWORD; empty for none
  std::string password_file;      // VNCONSOLE_PASSFILE or ~/.vnconsole_pass; empty for none
  bool stop_on_error = false;     // VNCONSOLE_ON_ERROR=stop, with input that is not a terminal
  // VNCONSOLE_OUTPUT=csv, tsv or json (any letter case): result rows in that
  // format on standard output, everything else on standard error.
  present::RowFormat row_format = present::RowFormat::table;
  // VNCONSOLE_LAYOUT=table, aligned, vertical or auto (any letter case): how
  // result rows are shown (SET LAYOUT changes it, RESET LAYOUT comes back).
  present::Layout layout = present::Layout::table;
};

// Takes the settings from the process's environment. The password is removed
// from the environment on the way. Unknown VNCONSOLE_ON_ERROR,
// VNCONSOLE_OUTPUT and VNCONSOLE_LAYOUT values are reported on standard error and ignored.
ScriptSettings script_settings_from_environment();

// Logs in, runs the statement loop, and returns the process exit status.
int run_console(platform::Terminal& terminal, int argc, const char* const* argv,
                ScriptSettings script = ScriptSettings{});

}  // namespace console
