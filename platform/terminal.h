// platform/terminal.h - the console's only way to the user: bytes out, lines and keys in.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/control_text.h"
#include "platform/line_completion.h"
#include "platform/printf_format.h"
#include "platform/secret.h"

namespace platform {

// Key codes delivered by read_key, the same on every host: Enter 13, Backspace 8,
// and the cursor keys as the two-key sequence 224 then 72 (up), 80 (down),
// 77 (right), 75 (left), 83 (Delete). Escape is 27. End of input is -1.
inline constexpr int key_enter = 13;
inline constexpr int key_backspace = 8;
inline constexpr int key_extended_prefix = 224;
inline constexpr int key_escape = 27;
// read_pause_key: no pause can be made.
inline constexpr int no_pause_key = -3;
// What read_char returns when Ctrl+C gave up the line being read (only while a
// platform::LineInterrupts scope lives).
inline constexpr int read_interrupted = -2;

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Next input byte, -1 at end of input, or read_interrupted.
  virtual int read_char() = 0;
  // One key, unechoed (password entry); -1 at end of input.
  virtual int read_key() = 0;
  // The key that ends a page pause, from the terminal the user sits at; -1
  // when that input ended. no_pause_key when nobody could see the pause or
  // answer it: the output is not a terminal, or there is no terminal to read
  // a key from. Never takes a byte of piped input.
  virtual int read_pause_key() { return read_key(); }
  // Between begin_keys and the matching end_keys the terminal stays in its key
  // mode (no echo, no line editing by the terminal), so keys that arrive
  // between two read_key calls are never echoed or edited by it. Holds nest;
  // terminals without modes ignore them. Use KeyHold rather than the pair.
  virtual void begin_keys() {}
  virtual void end_keys() {}
  // Drops input that is already buffered up to and including the next line feed
  // (what is left of a line after the words read from it). Never waits for input.
  virtual void drop_line_rest() = 0;
  virtual void write(std::string_view bytes) = 0;
  // Writes out whatever write() has kept back. A terminal may keep output back
  // while nobody can be waiting for it (standard output is not a terminal);
  // callers flush before they wait for anything other than their own input.
  virtual void flush() {}
  // Result rows written for another program (VNCONSOLE_OUTPUT). They go where
  // the console's text goes unless the terminal keeps the two apart.
  virtual void write_rows(std::string_view bytes) { write(bytes); }
  // Clears the screen when the output is a terminal; otherwise does nothing.
  virtual void clear_screen() = 0;
  // Runs a shell command and waits for it; returns its exit status.
  virtual int run_shell(const std::string& command) = 0;
  // True when both sides are a real terminal (paging makes sense).
  virtual bool interactive() const = 0;
  // How server text written with write() and write_rows() must be escaped:
  // none for a file or a pipe, the controls when it reaches a terminal.
  virtual ControlEscape text_escape() const { return ControlEscape::none; }
  virtual ControlEscape rows_escape() const { return ControlEscape::none; }
  // The width in columns of the terminal the console's text reaches, read
  // when asked (the window may have been resized); 0 when it reaches no
  // terminal.
  virtual int columns() const { return 0; }

  // Line editing at a terminal; every other terminal ignores these.
  // Keeps one history entry: a whole statement as typed, its lines joined by
  // line feeds. A recalled entry is read back as those lines.
  virtual void remember(std::string_view entry) { (void)entry; }
  // Installs what Tab completes with; an empty function leaves Tab as a TAB.
  virtual void set_completer(Completer completer) { (void)completer; }
};

// Keeps the terminal in its key mode for the life of the object: a masked
// entry from its prompt to Enter, a page pause from its page to its key.
class KeyHold {
 public:
  explicit KeyHold(Terminal& terminal) : terminal_(terminal) { terminal_.begin_keys(); }
  ~KeyHold() { terminal_.end_keys(); }
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;

 private:
  Terminal& terminal_;
};

// A terminal with no input that counts what is written and drops it: for
// running the code paths that print where their output is not wanted.
class NullTerminal final : public Terminal {
 public:
  int read_char() override { return -1; }
  int read_key() override { return -1; }
  void drop_line_rest() override {}
  void write(std::string_view bytes) override { written += bytes.size(); }
  void write_rows(std::string_view bytes) override { written += bytes.size(); }
  void clear_screen() override {}
  int run_shell(const std::string&) override { return 0; }
  bool interactive() const override { return false; }
  std::size_t written = 0;
};

// Where the console's own text (prompts, messages, tables) goes.
enum class TextStream { standard_output, standard_error };

// The process's terminal on standard input and output. When standard input and
// the console's text are a terminal (and VNCONSOLE_LINE_EDITING is not "off"),
// lines are read with line editing, Tab completion and a history kept in a
// file (platform/history_file.h); otherwise bytes are read as they come.
// Result rows (write_rows) always go to standard output; with `text` on
// standard error the rest goes there, so standard output holds the rows and
// nothing else.
std::unique_ptr<Terminal> make_process_terminal(TextStream text = TextStream::standard_output);

// Reads one line from standard input for a program that has no Terminal (a
// password asked on the command line). When standard input is a terminal,
// `prompt` goes to standard error first, the line is read with the echo off
// and a line feed follows it; the terminal's mode comes back at the end, and
// also when a signal ends or stops the process meanwhile. The line feed is not
// kept; nothing at the end of input.
std::optional<SecretText> read_hidden_line(const char* prompt);

// All console output goes through one sink so tests capture every byte.
class Out {
 public:
  explicit Out(Terminal& terminal) : terminal_(terminal) {}
  VN_PRINTF_LIKE(2, 3) void printf(const char* format, ...);
  void vprintf(const char* format, va_list args);
  void write(std::string_view bytes) { terminal_.write(bytes); }
  void flush() { terminal_.flush(); }
  void write_rows(std::string_view bytes) { terminal_.write_rows(bytes); }
  Terminal& terminal() { return terminal_; }
  // Text from the server as it may reach this output: with its control
  // characters escaped when the output is a terminal. For "%s" in printf.
  std::string shown(std::string_view server_text) const {
    return escaped(server_text, terminal_.text_escape());
  }

 private:
  Terminal& terminal_;
};

}  // namespace platform
