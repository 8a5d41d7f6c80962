// platform/win/console_control.h - between the console's readers and the
// Ctrl+C handler: a Ctrl+C read as a key (by _getch, which takes the console
// out of its processed mode) handed to the interrupt scopes, and a line read
// ended for a Ctrl+C.
#pragma once

namespace platform {

// Does what a Ctrl+C press does now (platform/interrupt.h); may end the process.
void deliver_console_interrupt();

// Ends the console's line read in progress, if any, for a Ctrl+C that gave
// the line up: not every console ends the read itself (wine's does not). Safe
// from the control handler's thread.
void wake_console_line_read();

// True while a Ctrl+C that gave the line up waits to be taken
// (take_line_interrupt in platform/interrupt.h takes it).
bool line_interrupt_pending();

}  // namespace platform
