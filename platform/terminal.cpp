#include "platform/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/line_editor.h"
#include "platform/tty_line.h"

namespace platform {

void Out::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void Out::vprintf(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    terminal_.write(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<std::size_t>(n));
  terminal_.write(big);
}

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Raw, unechoed mode for one key read; restores the settings on scope exit.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawMode() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

class ProcessTerminal final : public Terminal {
 public:
  ProcessTerminal() {
    in_tty_ = isatty(STDIN_FILENO) != 0;
    out_tty_ = isatty(STDOUT_FILENO) != 0;
    const char* editing = std::getenv("VNCONSOLE_LINE_EDITING");
    const bool editing_off = editing != nullptr && std::strcmp(editing, "off") == 0;
    if (in_tty_ && out_tty_ && !editing_off) editor_ = LineEditor::open();
  }
  ~ProcessTerminal() override { flush_pending(); }

  int read_char() override {
    if (line_pos_ < line_.size()) {
      // A recalled entry of several lines is on the screen already, as the
      // editor showed it: the prompt printed before each further line of it
      // would only repeat what is there.
      if (editor_ != nullptr && line_pos_ > 0 && line_[line_pos_ - 1] == '\n') drop_pending();
      return static_cast<unsigned char>(line_[line_pos_++]);
    }
    if (editor_ == nullptr) {
      flush_pending();
      if (in_tty_) {
        // Not through the kernel's canonical mode, which cuts a line at 4095 characters.
        TtyRead got = read_tty_line(STDIN_FILENO, line_, [this](std::string_view shown) { echo(shown); });
        if (got != TtyRead::not_canonical) {
          line_pos_ = 0;
          return got == TtyRead::line ? static_cast<unsigned char>(line_[line_pos_++]) : -1;
        }
      }
      return fill_from_stdin() ? static_cast<unsigned char>(line_[line_pos_++]) : -1;
    }
    // The text after the last line end on the screen becomes the editor's prompt,
    // so that editing redraws it correctly.
    std::string prompt;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      prompt.swap(pending_);
    }
    std::optional<std::string> got = editor_->read_line(prompt);
    if (!got) return -1;
    line_ = std::move(*got);
    line_pos_ = 0;
    return static_cast<unsigned char>(line_[line_pos_++]);
  }

  void remember(std::string_view entry) override {
    if (editor_ != nullptr) editor_->remember(entry);
  }

  void set_completer(Completer completer) override {
    if (editor_ != nullptr) editor_->set_completer(std::move(completer));
  }

  void drop_line_rest() override {
    while (line_pos_ < line_.size()) {
      if (line_[line_pos_++] == '\n') return;
    }
  }

  int read_key() override {
    flush_pending();
    if (!in_tty_) {
      // Keys come from the same stream as lines; a CR LF pair is one Enter.
      if (line_pos_ >= line_.size() && !fill_from_stdin()) return -1;
      int c = static_cast<unsigned char>(line_[line_pos_++]);
      if (c == '\r') {
        if (line_pos_ >= line_.size()) fill_from_stdin();
        if (line_pos_ < line_.size() && line_[line_pos_] == '\n') ++line_pos_;
      }
      return map_plain(c);
    }
    if (queued_ != 0) {
      int k = queued_;
      queued_ = 0;
      return k;
    }
    RawMode raw(STDIN_FILENO);
    int c = raw_byte();
    if (c != 27) return map_plain(c);
    // An escape sequence for a cursor key or Delete becomes the extended-key pair.
    if (!byte_ready(50)) return key_escape;
    int c2 = raw_byte();
    if (c2 != '[' && c2 != 'O') return c2 < 0 ? key_escape : c2;
    int c3 = raw_byte();
    int code = 0;
    switch (c3) {
      case 'A': code = 72; break;
      case 'B': code = 80; break;
      case 'C': code = 77; break;
      case 'D': code = 75; break;
      case '3':
        if (raw_byte() == '~') code = 83;
        break;
      default:
        // Another extended key: swallow the rest of the sequence.
        while (c3 >= 0 && !(c3 >= 0x40 && c3 <= 0x7e)) c3 = raw_byte();
        break;
    }
    if (code == 0) return key_extended_prefix;
    queued_ = code;
    return key_extended_prefix;
  }

  // The debug monitor writes from its own thread: writes are serialised.
  void write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (editor_ == nullptr) {
      write_all(STDOUT_FILENO, bytes.data(), bytes.size());
      return;
    }
    std::size_t last = bytes.rfind('\n');
    if (last == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    flush_pending_locked();
    write_all(STDOUT_FILENO, bytes.data(), last + 1);
    pending_.assign(bytes.substr(last + 1));
  }

  void clear_screen() override {
    flush_pending();
    if (out_tty_) write_all(STDOUT_FILENO, "\x1b[H\x1b[2J", 7);
  }

  int run_shell(const std::string& command) override {
    flush_pending();
    return std::system(command.c_str());
  }

  bool interactive() const override { return in_tty_ && out_tty_; }

 private:
  // The echo of typed input goes to the terminal, also when standard output is
  // redirected (standard input is then the terminal, opened for both ways).
  void echo(std::string_view shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_all(out_tty_ ? STDOUT_FILENO : STDIN_FILENO, shown.data(), shown.size());
  }

  void flush_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    flush_pending_locked();
  }

  void drop_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
  }

  void flush_pending_locked() {
    if (pending_.empty()) return;
    write_all(STDOUT_FILENO, pending_.data(), pending_.size());
    pending_.clear();
  }

  // Reads what standard input has ready (up to 64 KiB) into the line buffer.
  bool fill_from_stdin() {
    line_.resize(65536);
    for (;;) {
      ssize_t r = ::read(STDIN_FILENO, line_.data(), line_.size());
      if (r > 0) {
        line_.resize(static_cast<std::size_t>(r));
        line_pos_ = 0;
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      line_.clear();
      line_pos_ = 0;
      return false;
    }
  }

  static int map_plain(int c) {
    if (c == '\r' || c == '\n') return key_enter;
    if (c == 127) return key_backspace;
    return c;
  }

  static int raw_byte() {
    unsigned char c;
    for (;;) {
      ssize_t r = ::read(STDIN_FILENO, &c, 1);
      if (r == 1) return c;
      if (r < 0 && errno == EINTR) continue;
      return -1;
    }
  }

  static bool byte_ready(int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(STDIN_FILENO, &set);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(STDIN_FILENO + 1, &set, nullptr, nullptr, &tv) > 0;
  }

  bool in_tty_ = false;
  bool out_tty_ = false;
  std::unique_ptr<LineEditor> editor_;  // null: bytes are read as they come
  std::mutex mutex_;     // guards pending_ and the writes
  std::string pending_;  // output after the last line end, not yet on the screen
  std::string line_;     // the edited line being handed out byte by byte
  std::size_t line_pos_ = 0;
  int queued_ = 0;  // second code of an extended key
};

}  // namespace

std::unique_ptr<Terminal> make_process_terminal() { return std::make_unique<ProcessTerminal>(); }

}  // namespace platform
