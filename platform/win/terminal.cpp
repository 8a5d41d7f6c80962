// Windows: the process's console. Output goes through the C runtime's
// descriptors in their text mode (a line feed reaches the console, a file or
// a pipe as CR LF), input lines come from the console's own line editing
// (platform/win/line_editor.cpp) or, piped, from standard input in text mode;
// keys come from _getch, whose codes the key constants are.
#include "platform/terminal.h"

#include <windows.h>
#include <conio.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include "platform/line_terminal.h"
#include "platform/terminal_exit.h"
#include "platform/win/console_control.h"

namespace platform {

namespace {

// A descriptor is the console when the console takes its mode: the NUL device
// passes _isatty but is none.
bool is_console(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The console's input mode when the process started, put back at its end.
struct SavedInputMode {
  HANDLE input = INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  bool saved = false;
};
SavedInputMode saved_input;

void save_input_mode() {
  static const bool at_exit = [] { return std::atexit(put_back_terminal_for_exit) == 0; }();
  (void)at_exit;
  saved_input.input = GetStdHandle(STD_INPUT_HANDLE);
  saved_input.saved = GetConsoleMode(saved_input.input, &saved_input.mode) != 0;
}

ControlEscape console_escape() {
  return GetConsoleOutputCP() == CP_UTF8 ? ControlEscape::c0_c1 : ControlEscape::c0;
}

class ConsoleTerminal final : public LineTerminal {
 public:
  ConsoleTerminal(int out_fd, bool line_editing) : LineTerminal(0, out_fd, 1) {
    in_console_ = is_console(in_fd_);
    out_console_ = is_console(out_fd_);
    out_terminal_ = out_console_;
    rows_console_ = is_console(rows_fd_);
    text_escape_ = out_console_ ? console_escape() : ControlEscape::none;
    rows_escape_ = rows_console_ ? console_escape() : ControlEscape::none;
    if (in_console_) save_input_mode();
    if (in_console_ && out_console_ && line_editing) editor_ = LineEditor::open(out_fd_ == 2 ? stderr : stdout);
  }

  int read_char() override {
    if (line_pos_ < line_.size()) return static_cast<unsigned char>(line_[line_pos_++]);
    if (editor_ == nullptr) {
      flush_pending();
      return fill_from_stdin() ? static_cast<unsigned char>(line_[line_pos_++]) : -1;
    }
    return read_edited_char();
  }

  int read_key() override {
    flush_pending();
    if (!in_console_) return read_piped_key();
    return console_key();
  }

  int read_pause_key() override {
    if (!out_console_) return no_pause_key;
    if (in_console_) return read_key();
    flush_pending();
    // Standard input is a script: the key comes from the console itself
    // (_getch reads CONIN$), never from the script's next line.
    HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return no_pause_key;
    CloseHandle(console);
    return console_key();
  }

  void clear_screen() override {
    flush_pending();
    if (out_console_) std::system("CLS");
  }

  bool interactive() const override { return in_console_ && out_console_; }
  ControlEscape text_escape() const override { return text_escape_; }
  int columns() const override {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!out_console_ || !GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(::_get_osfhandle(out_fd_)), &screen)) {
      return 0;
    }
    return screen.srWindow.Right - screen.srWindow.Left + 1;
  }
  ControlEscape rows_escape() const override { return rows_escape_; }

 private:
  // _getch's own codes: Enter 13, Backspace 8, Escape 27, the cursor and
  // function keys as 224 or 0 and a second code. Ctrl+C comes as 3 (the
  // console is out of its processed mode while _getch waits): it does what
  // the press does anywhere, and the key read goes on.
  int console_key() {
    for (;;) {
      const int c = _getch();
      if (c != 3) return c;
      deliver_console_interrupt();
    }
  }

  bool in_console_ = false;
  bool out_console_ = false;
  bool rows_console_ = false;
  ControlEscape text_escape_ = ControlEscape::none;
  ControlEscape rows_escape_ = ControlEscape::none;
};

}  // namespace

bool terminal_write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int w = ::_write(fd, p, part);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// In text mode: CR LF comes as LF.
long terminal_read_some(int fd, char* p, std::size_t n) {
  const unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  return ::_read(fd, p, part);
}

void put_back_terminal_for_exit() {
  if (saved_input.saved) SetConsoleMode(saved_input.input, saved_input.mode);
}

std::optional<SecretText> read_hidden_line(const char* prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  const bool console = GetConsoleMode(input, &saved) != 0;
  if (console) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    save_input_mode();  // put back at the end of the process too
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  std::string line;
  int c;
  while ((c = std::getc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  const bool got = c != EOF || !line.empty();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (console) {
    SetConsoleMode(input, saved);
    std::fprintf(stderr, "\n");
  }
  SecretText text(std::move(line));
  if (!got) return std::nullopt;
  return text;
}

std::unique_ptr<Terminal> make_process_terminal(TextStream text) {
  const char* editing = std::getenv("VNCONSOLE_LINE_EDITING");
  const bool editing_off = editing != nullptr && std::strcmp(editing, "off") == 0;
  return std::make_unique<ConsoleTerminal>(text == TextStream::standard_error ? 2 : 1, !editing_off);
}

}  // namespace platform
