// console/login_dialogue.h - from the command line to a logged-in connection.
#pragma once

#include <string>

#include "session/console_state.h"

namespace console {

// Takes the login values from the arguments when argc, program name included,
// is exactly 7 or 8; any other count leaves every value as it is.
void apply_arguments(client::LoginSettings& login, int argc, const char* const* argv);

// Decimal conversion as atoi does it: leading blanks, optional sign, digits up
// to the first non-digit; no digits give 0.
std::int32_t to_port_number(const std::string& text);

// The address check: dotted decimal, at most three dots, parts of at most 255,
// at most 16 characters. Host names are refused.
bool check_server_address(const std::string& text);

enum class DialogueEnd { connected, input_ended, failed };

// Runs attempts until a login succeeds (the connection is then state.conn), or
// until the input ends (a message has been printed; the caller ends the process).
// Every failed attempt is said in a line of the console's own. With input that
// is not a terminal, a failed attempt ends the dialogue (failed, recorded in
// state.failed, the reason on standard error) instead of asking again. The
// transport mode is kept from one attempt to the next.
// The password is asked for only when neither the environment's password nor
// the password file gives one for the values of the attempt; a password given
// as an empty argument is looked for in the same places.
DialogueEnd login_dialogue(session::ConsoleState& state);

// Masked entry into state.login.password; false when the input ended.
bool read_password(session::ConsoleState& state);
// The same, first dropping what is left of a line that word prompts read from.
bool read_password_after(session::ConsoleState& state, bool mid_line);

}  // namespace console
