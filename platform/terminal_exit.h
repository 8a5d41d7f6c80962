// platform/terminal_exit.h - the terminal as the user had it, for a process
// about to end.
#pragma once

namespace platform {

// Puts back the mode the terminal had before a key hold (on Windows: the
// console's input mode), for a process about to end from a signal handler.
// Async-signal-safe.
void put_back_terminal_for_exit();

}  // namespace platform
