// console/spool_file.h - the console's own writes to the spool file.
// Nothing holds the file open between writes: each write opens it for
// appending and closes it again, so a spool file can be read at any time.
#pragma once

#include <string_view>

#include "session/console_state.h"

namespace console {

// Appends the bytes to the spool file while spooling is on; false when the file
// could not be opened or written (spooling stays on).
bool spool_append(const present::ConsoleSettings& settings, std::string_view bytes);

}  // namespace console
