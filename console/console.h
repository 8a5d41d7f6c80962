// console/console.h - the whole console on one terminal.
#pragma once

#include "platform/terminal.h"

namespace console {

// Logs in, runs the statement loop, and returns the process exit status.
int run_console(platform::Terminal& terminal, int argc, const char* const* argv);

}  // namespace console
