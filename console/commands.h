// console/commands.h - the console's own commands, recognised on a first line.
#pragma once

#include <string_view>
#include <vector>

#include "console/loop_step.h"
#include "session/console_state.h"

namespace console {

// One input line as a command sees it. All views point into the loop's line
// buffer and are valid for the command's call only.
struct CommandLine {
  std::string_view line;        // the whole line as typed
  std::string_view word;        // the command word as typed
  std::string_view after_word;  // everything after the command word
};

using CommandFunction = LoopStep (*)(session::ConsoleState&, const CommandLine&);

enum class Match { whole, prefix };

struct Command {
  std::string_view word;
  Match match;
  CommandFunction run;  // null for words that start statements (DECLARE, BEGIN)
};

// The command named by a first word (compared without regard to case, in the
// table's order), or null when the line is a statement.
const Command* find_command(std::string_view first_word);

// The words of the console's commands, in recognition order (the statement
// words DECLARE and BEGIN left out).
std::vector<std::string_view> command_words();

// Lines whose first non-blank character is "$", "#" or "@".
bool is_marked_command(char first_non_blank);
LoopStep run_marked_command(session::ConsoleState& state, std::string_view line);

}  // namespace console
