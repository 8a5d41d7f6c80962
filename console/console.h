// console/console.h - the whole console on one terminal.
#pragma once

#include <optional>
#include <string>

#include "platform/secret.h"
#include "platform/terminal.h"

namespace console {

// What scripts and pipelines set in the environment. Each is off when its
// variable is unset, and the console then behaves exactly as without them.
struct ScriptSettings {
  platform::SecretText password;  // VNCONSOLE_PASSWORD; empty for none
  std::string password_file;      // VNCONSOLE_PASSFILE or ~/.vnconsole_pass; empty for none
};

// Takes the settings from the process's environment. The password is removed
// from the environment on the way.
ScriptSettings script_settings_from_environment();

// Logs in, runs the statement loop, and returns the process exit status.
int run_console(platform::Terminal& terminal, int argc, const char* const* argv,
                ScriptSettings script = ScriptSettings{});

}  // namespace console
