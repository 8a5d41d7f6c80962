// present/redirect.h - statements whose text carries a file redirection marker.
#pragma once

#include <string>

#include "present/console_state.h"

namespace present {

// Handles a statement that carries a redirection marker (">$", ">%", ">#",
// "<%", ...). Returns false when the text has none and the statement should
// run as usual; true when it has been dealt with here.
bool handle_redirections(ConsoleState& state, std::string& text);

}  // namespace present
