// console/command_sql.h - how console commands send statements of their own.
#pragma once

#include <string_view>

#include "present/console_state.h"

namespace console {

// Sends `text` through the tracked execution (idle reconnect, replay list, last
// statement) and shows its outcome timed around the call. Without a current
// connection only the recovery runs; nothing is sent.
void send_tracked_and_show(present::ConsoleState& state, std::string_view text);

}  // namespace console
