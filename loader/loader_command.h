// loader/loader_command.h - the console's bulk-load command (TABLDR).
#pragma once

#include <string>

#include "platform/terminal.h"

namespace client {
struct Connection;
}

namespace loader {

// Parses the loader command and runs the load it describes on `conn`, which is
// borrowed for the duration of the call. `line` is the command text from the
// command word on, ending with the TAB the console appends. Prints its own
// messages, the verdict line and the time line; returns the load's verdict
// (false also when a required parameter is missing).
bool parse_loader_command(client::Connection& conn, std::string line, platform::Out& out);

}  // namespace loader
