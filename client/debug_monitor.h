// client/debug_monitor.h - a second, plain connection that shows the server's
// debug output for this user's sessions while the console goes on.
#pragma once

#include "client/connection.h"
#include "platform/terminal.h"

namespace client {

// Starts a monitor when none has a connection, otherwise asks the running one to
// stop. A stop also shuts the monitor's socket down, so it takes effect at once
// instead of after the server's next output. Never waits for the thread.
// `out` must outlive the monitor (see shutdown_debug_monitor).
void start_or_stop_debug_monitor(const LoginSettings& settings, platform::Out& out);

// Stops a running monitor and waits (up to a few seconds) for its thread to end;
// called before the process ends, while the console's output still exists.
void shutdown_debug_monitor();

// True while a monitor thread is running (tests).
bool debug_monitor_running();

}  // namespace client
