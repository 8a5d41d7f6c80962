// console/statement_loop.h - prompt, line, statement, reply; for the rest of the process.
#pragma once

#include <functional>
#include <string>

#include "platform/terminal.h"
#include "session/console_state.h"

namespace console {

// The input line holds at most 8191 characters; a longer one is reported by
// read_console_line as this count, with the rest of it dropped.
inline constexpr int over_long_line = 8192;
inline constexpr int end_of_input = -1;
// Ctrl+C at a terminal gave up the line being typed.
inline constexpr int line_interrupted = -2;

// Reads one line (without its line feed, or the carriage return of a CR LF)
// into `line`. A zero byte also ends the line; what follows it starts the next.
// Returns the characters stored, over_long_line, end_of_input when the input
// ended before any character, or line_interrupted (what was read is dropped).
int read_console_line(platform::Terminal& terminal, std::string& line);

// Where a complete statement goes; the console runs it, tests may watch it.
using HandOver = std::function<void(session::ConsoleState&)>;

// Runs until EXIT, SET NUM_SIZE above 38, or the end of the input; returns the
// process exit status. When the console stops on the first failure, it ends
// after the turn in which one was recorded, with stopped_on_error_status.
int statement_loop(session::ConsoleState& state);
int statement_loop(session::ConsoleState& state, const HandOver& hand_over);

}  // namespace console
