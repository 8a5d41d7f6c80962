// platform/win/console_control.h - Ctrl+C read as a key (by _getch, which
// takes the console out of its processed mode) handed to the interrupt scopes.
#pragma once

namespace platform {

// Does what a Ctrl+C press does now (platform/interrupt.h); may end the process.
void deliver_console_interrupt();

}  // namespace platform
