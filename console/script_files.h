// console/script_files.h - EXECFILE and EXECFILE2: running SQL from files.
//
// EXECFILE runs the blocks written between EXECBEGIN and EXECEND; EXECFILE2
// sends a whole file (or a large one in pieces cut at statement ends). Either
// takes a directory and then runs every file below it. Replies are not shown;
// each file gets its progress lines and its use time.
#pragma once

#include <string_view>

#include "session/console_state.h"

namespace console {

// `line` is the text right after the command word, as typed (the path with
// whatever blanks and quotes surround it).
void run_execfile(session::ConsoleState& state, std::string_view line);
void run_execfile2(session::ConsoleState& state, std::string_view line);

}  // namespace console
