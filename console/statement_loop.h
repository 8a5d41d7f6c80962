// console/statement_loop.h - prompt, line, statement, reply; for the rest of the process.
#pragma once

#include "present/console_state.h"

namespace console {

// Runs until EXIT (or the end of the input); returns the process exit status.
int statement_loop(present::ConsoleState& state);

}  // namespace console
