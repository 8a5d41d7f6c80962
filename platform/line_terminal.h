// platform/line_terminal.h - what the process terminals of both hosts share:
// the console's output, gathered into larger writes or, with line editing, into
// the editor's prompt; input lines handed out byte by byte; the line editor.
// Only the hosts' terminal.cpp include it; each defines the two calls below.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/line_editor.h"
#include "platform/terminal.h"

namespace platform {

// Writes all of the bytes to the descriptor; false when the system refused.
bool terminal_write_all(int fd, const char* p, std::size_t n);
// One read of up to n bytes: how many came, 0 at the end, negative on failure.
long terminal_read_some(int fd, char* p, std::size_t n);

class LineTerminal : public Terminal {
 public:
  ~LineTerminal() override { flush_pending(); }

  void remember(std::string_view entry) override;
  void set_completer(Completer completer) override;
  void drop_line_rest() override;
  // The debug monitor writes from its own thread: writes are serialised.
  void write(std::string_view bytes) override;
  void flush() override { flush_pending(); }
  void write_rows(std::string_view bytes) override;
  int run_shell(const std::string& command) override;

 protected:
  LineTerminal(int in_fd, int out_fd, int rows_fd) : in_fd_(in_fd), out_fd_(out_fd), rows_fd_(rows_fd) {}

  // The next line from the line editor, with the text after the last line end
  // on the screen as its prompt: the line's first byte, -1 at the end of input,
  // read_interrupted after a Ctrl+C.
  int read_edited_char();
  // A key from standard input that is no terminal: keys come from the same
  // stream as lines, and a CR LF pair is one Enter.
  int read_piped_key();
  // Reads what standard input has ready (up to 64 KiB) into the line buffer.
  bool fill_from_stdin();

  void flush_pending();
  void flush_pending_locked();
  void drop_pending();

  static int map_plain(int c) {
    if (c == '\r' || c == '\n') return key_enter;
    if (c == 127) return key_backspace;
    return c;
  }

  int in_fd_;
  int out_fd_;   // the console's text
  int rows_fd_;  // result rows (write_rows)
  bool out_terminal_ = false;           // the console's text goes to the screen
  std::unique_ptr<LineEditor> editor_;  // null: bytes are read as they come
  std::mutex mutex_;                    // guards pending_ and the writes
  // Output not written yet: with line editing, what follows the last line end
  // (it becomes the prompt); without a terminal for output, all of it.
  std::string pending_;
  std::string line_;  // the edited line being handed out byte by byte
  std::size_t line_pos_ = 0;
};

}  // namespace platform
