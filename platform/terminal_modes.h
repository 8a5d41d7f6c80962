// platform/terminal_modes.h - the terminal's mode calls behind a seam, and a
// terminal on any descriptors, so tests can drive the key reader on a
// pseudo-terminal and count how often it switches modes.
#pragma once

#include <termios.h>

#include <memory>

#include "platform/terminal.h"
#include "platform/terminal_exit.h"

namespace platform {

class TerminalModes {
 public:
  virtual ~TerminalModes() = default;
  virtual bool get(int fd, termios& mode) = 0;        // tcgetattr
  virtual bool set(int fd, const termios& mode) = 0;  // tcsetattr, taking effect at once
};


// The operating system's calls.
TerminalModes& system_terminal_modes();

// The process terminal's behaviour on the given descriptors, without line
// editing, switching modes through `modes` (which must outlive it).
std::unique_ptr<Terminal> make_terminal_on(int in_fd, int out_fd, TerminalModes& modes);

}  // namespace platform
