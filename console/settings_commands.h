// console/settings_commands.h - SET, SHOW and RESET: the console's own settings,
// with every name the console does not know passed to the server as typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/loop_step.h"
#include "session/console_state.h"

namespace console {

// Each command gets the whole input line as typed and the text after its
// command word.
LoopStep run_set(session::ConsoleState& state, std::string_view line, std::string_view after_word);
LoopStep run_show(session::ConsoleState& state, std::string_view line, std::string_view after_word);
LoopStep run_reset(session::ConsoleState& state, std::string_view line, std::string_view after_word);

// The names the three commands handle themselves (every other name goes to the
// server), and the settings that take ON or OFF: what Tab offers after them.
inline constexpr std::string_view set_names[] = {
    "PAGESIZE",  "STR_SIZE",  "NUM_SIZE",      "HEADING",     "SHOW_TYPE", "SPUT_HEAD",
    "B_PAUSE",   "SHOW_TIME", "SHOW_USE_TIME", "AUTO_COMMIT", "NULL",      "DATE_FORMAT",
    "LAYOUT",
};
inline constexpr std::string_view show_names[] = {"PAGESIZE",  "STR_SIZE", "NUM_SIZE", "HEADING",
                                                  "SHOW_TYPE", "TABLES",   "LAYOUT"};
inline constexpr std::string_view reset_names[] = {"PAGESIZE", "STR_SIZE", "NUM_SIZE", "HEADING", "SHOW_TYPE",
                                                   "LAYOUT"};
inline constexpr std::string_view on_off_settings[] = {
    "HEADING", "SHOW_TYPE", "SPUT_HEAD", "B_PAUSE", "SHOW_TIME", "SHOW_USE_TIME", "AUTO_COMMIT",
};

// The three readers, exposed for their tests. Each first skips blanks.
struct NameRead {
  std::string_view name;
  std::string_view rest;  // after the name (and, when ";" stops names, its semicolons)
};
inline constexpr std::size_t max_setting_name = 21;
NameRead read_setting_name(std::string_view text, bool semicolon_stops);

struct NumberRead {
  bool valid = false;
  std::int32_t value = 0;
  std::string_view shown;  // the line from the start of the value, for "Invalid number:"
};
NumberRead read_setting_number(std::string_view text, std::size_t max_digits, bool skip_leading_zeros);

struct WordRead {
  bool valid = false;
  std::string_view word;
};
inline constexpr std::size_t max_setting_word = 5;
WordRead read_setting_word(std::string_view text);

// Applies a DATE_FORMAT pattern (the text after DATE_FORMAT and its blanks),
// storing each position and separator as it is reached; prints the refusal
// messages.
void apply_date_format(session::ConsoleState& state, std::string_view pattern);
inline constexpr std::size_t max_date_separator = 99;

}  // namespace console
