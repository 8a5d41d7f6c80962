// platform/tty_line.h - whole lines from a terminal without the line editor.
//
// In canonical mode the kernel keeps at most 4095 characters of a line and
// silently drops the rest, while the console takes lines of up to 8191. So a
// line is read with canonical mode off and this code does the line handling
// the terminal's settings ask for: erase, kill, word erase, literal next,
// reprint and end of file, the echo, and the interrupt, quit and suspend
// characters (their signal is raised once the settings are back).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The parts of a terminal's settings the line handling follows.
struct LineSettings {
  unsigned char erase = 0x7f;         // VERASE
  unsigned char kill = 0x15;          // VKILL
  unsigned char word_erase = 0x17;    // VWERASE (with `extended`)
  unsigned char literal_next = 0x16;  // VLNEXT (with `extended`)
  unsigned char reprint = 0x12;       // VREPRINT (with `extended`)
  unsigned char end_of_file = 0x04;   // VEOF
  unsigned char interrupt = 0x03;     // VINTR (with `signals`)
  unsigned char quit = 0x1c;          // VQUIT (with `signals`)
  unsigned char suspend = 0x1a;       // VSUSP (with `signals`)
  bool echo = true;                   // ECHO
  bool echo_newline = false;          // ECHONL
  bool echo_erase = true;             // ECHOE: an erased character is rubbed out
  bool echo_kill = true;              // ECHOK
  bool echo_kill_erase = true;        // ECHOKE: a killed line is rubbed out
  bool echo_control = true;           // ECHOCTL: control characters show as ^X
  bool signals = true;                // ISIG
  bool extended = true;               // IEXTEN
  bool utf8 = false;                  // IUTF8: erase takes a whole character
};

// Builds one line from the bytes a terminal delivers, as canonical mode would.
// Bytes beyond `capacity` are dropped (a line that long is refused anyway).
class LineAssembler {
 public:
  enum class Event { more, line, end_of_input, signal };

  LineAssembler(const LineSettings& settings, std::size_t capacity) : settings_(settings), capacity_(capacity) {}

  // Takes one byte; `echo` receives what the terminal is to show for it.
  Event take(unsigned char c, std::string& echo);
  // The line so far; after Event::line it ends with its line feed. A signal
  // character drops it.
  const std::string& line() const { return line_; }
  // After Event::signal: SIGINT, SIGQUIT or SIGTSTP.
  int signal() const { return signal_; }

 private:
  void show(unsigned char c, std::string& echo) const;
  void erase_last(std::string& echo, bool rub_out);
  void erase_word(std::string& echo);

  LineSettings settings_;
  std::size_t capacity_;
  std::string line_;
  bool literal_ = false;
  int signal_ = 0;
};

enum class TtyRead { line, end_of_input, not_canonical, interrupted };

// Reads one line from the terminal `fd` with canonical mode off for the time
// of the read and stores it in `line` (with its line feed, unless the terminal
// went away in the middle of it; empty at the end of input). `echo` writes to
// the terminal. Returns not_canonical, reading nothing and leaving `line` as it
// was, when `fd` is no terminal in canonical mode. Returns interrupted, the
// line given up, when Ctrl+C came while a platform::LineInterrupts scope lives.
TtyRead read_tty_line(int fd, std::string& line, const std::function<void(std::string_view)>& echo);

}  // namespace platform
