#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/interrupt.h"
#include "platform/line_editor.h"
#include "platform/terminal_modes.h"
#include "platform/tty_line.h"

namespace platform {

namespace {

// Output not going to a terminal is written once this much has gathered (or
// at the next flush).
constexpr std::size_t gather_output_up_to = 64 * 1024;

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

// ---------------------------------------------------------------- key mode

class SystemTerminalModes final : public TerminalModes {
 public:
  bool get(int fd, termios& mode) override { return tcgetattr(fd, &mode) == 0; }
  bool set(int fd, const termios& mode) override { return tcsetattr(fd, TCSANOW, &mode) == 0; }
};

// While a key hold is active, a signal that ends or stops the process, or an
// exit, must not leave the user's terminal without echo. One hold at a time in
// the process (the main thread's); the fields are written before `armed` is set.
struct KeyModeRescue {
  int fd = -1;
  termios normal{};
  termios keys{};
};
KeyModeRescue rescue;
volatile sig_atomic_t armed = 0;

constexpr int ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
struct sigaction previous_actions[NSIG];
bool installed[NSIG];

void put_back_normal_mode() {
  if (armed) tcsetattr(rescue.fd, TCSANOW, &rescue.normal);
}

// Only async-signal-safe calls from here on.
void on_ending_signal(int sig) {
  const int saved_errno = errno;
  put_back_normal_mode();
  if (sig != SIGTSTP) {
    // The previous disposition (the default) acts once this handler returns.
    sigaction(sig, &previous_actions[sig], nullptr);
    raise(sig);
    errno = saved_errno;
    return;
  }
  // Stop as the default would, and take the key mode back when continued.
  struct sigaction ours;
  sigaction(sig, &previous_actions[sig], &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // the process stops here
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(sig, &ours, nullptr);
  if (armed) tcsetattr(rescue.fd, TCSANOW, &rescue.keys);
  errno = saved_errno;
}

// Signals that the process has left at their default (ending it) get the
// rescue; one that somebody handles (Ctrl+C while a table prints) is left alone.
void arm_rescue(int fd, const termios& normal, const termios& keys) {
  static const bool at_exit = [] { return std::atexit(put_back_normal_mode) == 0; }();
  (void)at_exit;
  rescue.fd = fd;
  rescue.normal = normal;
  rescue.keys = keys;
  for (int sig : ending_signals) {
    struct sigaction current;
    installed[sig] = false;
    if (sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
        current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed[sig] = sigaction(sig, &action, &previous_actions[sig]) == 0;
  }
  armed = 1;
}

void disarm_rescue() {
  armed = 0;
  for (int sig : ending_signals) {
    if (installed[sig]) sigaction(sig, &previous_actions[sig], nullptr);
    installed[sig] = false;
  }
}

}  // namespace

std::optional<SecretText> read_hidden_line(const char* prompt) {
  const bool tty = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    arm_rescue(STDIN_FILENO, saved, quiet);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  int c;
  while ((c = std::getc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
  const bool got = c != EOF || !line.empty();
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    disarm_rescue();
    std::fprintf(stderr, "\n");
  }
  SecretText text(std::move(line));
  if (!got) return std::nullopt;
  return text;
}

namespace {

class ProcessTerminal final : public Terminal {
 public:
  // The console's text goes to `out_fd`, result rows for another program to
  // `rows_fd`. Line editing works on standard input with standard output or
  // standard error only.
  ProcessTerminal(int in_fd, int out_fd, int rows_fd, TerminalModes& modes, bool line_editing)
      : in_fd_(in_fd), out_fd_(out_fd), rows_fd_(rows_fd), modes_(modes) {
    in_tty_ = isatty(in_fd_) != 0;
    out_tty_ = isatty(out_fd_) != 0;
    text_escape_ = control_escape_for(out_fd_);
    rows_escape_ = control_escape_for(rows_fd_);
    if (in_tty_ && out_tty_ && line_editing) editor_ = LineEditor::open(out_fd_ == STDERR_FILENO ? stderr : stdout);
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
        TtyRead got = read_tty_line(in_fd_, line_, [this](std::string_view shown) { echo(shown); });
        if (got == TtyRead::interrupted) {
          line_.clear();
          line_pos_ = 0;
          return read_interrupted;
        }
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
    if (!got) {
      if (take_line_interrupt()) {
        // Shown as the terminal's own reader shows it; the next prompt starts
        // on a line of its own.
        echo("^C");
        line_.clear();
        line_pos_ = 0;
        return read_interrupted;
      }
      return -1;
    }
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
    KeyHold hold(*this);  // inside a caller's hold: no switch at all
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

  int read_pause_key() override {
    // A pause that nobody sees would only hang the console.
    if (!out_tty_) return no_pause_key;
    if (in_tty_) return read_key();
    flush_pending();
    // Standard input is a script: the key comes from the controlling terminal,
    // never from the script's next line.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return no_pause_key;
    const int key = key_from(fd);
    ::close(fd);
    return key;
  }

  void begin_keys() override {
    if (!in_tty_ || hold_depth_++ > 0) return;
    termios normal;
    if (!modes_.get(in_fd_, normal)) return;
    termios keys = normal;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    arm_rescue(in_fd_, normal, keys);
    keys_active_ = modes_.set(in_fd_, keys);
    if (!keys_active_) disarm_rescue();
  }

  void end_keys() override {
    if (!in_tty_ || hold_depth_ == 0 || --hold_depth_ > 0 || !keys_active_) return;
    modes_.set(in_fd_, rescue.normal);
    disarm_rescue();
    keys_active_ = false;
  }

  // The debug monitor writes from its own thread: writes are serialised.
  void write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (editor_ == nullptr) {
      if (out_tty_) {
        write_all(out_fd_, bytes.data(), bytes.size());
        return;
      }
      // Output to a file or a pipe is gathered and written in larger pieces:
      // before the console waits for input or for the server (flush), and
      // whenever a good amount has gathered.
      pending_.append(bytes);
      if (pending_.size() >= gather_output_up_to) flush_pending_locked();
      return;
    }
    std::size_t last = bytes.rfind('\n');
    if (last == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    flush_pending_locked();
    write_all(out_fd_, bytes.data(), last + 1);
    pending_.assign(bytes.substr(last + 1));
  }

  void flush() override { flush_pending(); }

  void write_rows(std::string_view bytes) override {
    if (rows_fd_ == out_fd_) return write(bytes);
    // The text written before the rows (a message that came among them) leaves
    // first, so the two streams keep their order where they meet (2>&1). Only
    // the main thread writes rows, and the table printer hands them over in
    // large pieces.
    flush_pending();
    write_all(rows_fd_, bytes.data(), bytes.size());
  }

  void clear_screen() override {
    flush_pending();
    if (out_tty_) write_all(out_fd_, "\x1b[H\x1b[2J", 7);
  }

  int run_shell(const std::string& command) override {
    flush_pending();
    return std::system(command.c_str());
  }

  bool interactive() const override { return in_tty_ && out_tty_; }
  ControlEscape text_escape() const override { return text_escape_; }
  int columns() const override {
    winsize size{};
    if (!out_tty_ || ::ioctl(out_fd_, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }
  ControlEscape rows_escape() const override { return rows_escape_; }

 private:
  // The echo of typed input goes to the terminal, also when standard output is
  // redirected (standard input is then the terminal, opened for both ways).
  void echo(std::string_view shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_all(out_tty_ ? out_fd_ : in_fd_, shown.data(), shown.size());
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
    write_all(out_fd_, pending_.data(), pending_.size());
    pending_.clear();
  }

  // Reads what standard input has ready (up to 64 KiB) into the line buffer.
  bool fill_from_stdin() {
    line_.resize(65536);
    for (;;) {
      ssize_t r = ::read(in_fd_, line_.data(), line_.size());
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

  int raw_byte() { return raw_byte_from(in_fd_); }

  static int raw_byte_from(int fd) {
    unsigned char c;
    for (;;) {
      ssize_t r = ::read(fd, &c, 1);
      if (r == 1) return c;
      if (r < 0 && errno == EINTR) continue;
      return -1;
    }
  }

  bool byte_ready(int timeout_ms) { return byte_ready_on(in_fd_, timeout_ms); }

  static bool byte_ready_on(int fd, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &tv) > 0;
  }

  // One key from another terminal than standard input (the controlling one),
  // in key mode for just that key. A cursor key's sequence counts as one key
  // that goes on; Escape alone is Escape. no_pause_key when the mode cannot be set.
  int key_from(int fd) {
    termios normal;
    if (!modes_.get(fd, normal)) return no_pause_key;
    termios keys = normal;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    arm_rescue(fd, normal, keys);
    if (!modes_.set(fd, keys)) {
      disarm_rescue();
      return no_pause_key;
    }
    int c = raw_byte_from(fd);
    if (c == 27 && byte_ready_on(fd, 50)) {
      // Swallow the rest of the sequence up to its final byte.
      int next = raw_byte_from(fd);
      if (next == '[' || next == 'O') {
        do next = raw_byte_from(fd);
        while (next >= 0 && !(next >= 0x40 && next <= 0x7e));
      }
      c = key_extended_prefix;
    }
    modes_.set(fd, normal);
    disarm_rescue();
    return c < 0 ? -1 : map_plain(c);
  }

  int in_fd_;
  int out_fd_;   // the console's text
  int rows_fd_;  // result rows (write_rows)
  TerminalModes& modes_;
  int hold_depth_ = 0;
  bool keys_active_ = false;  // the outermost hold switched the mode

  bool in_tty_ = false;
  bool out_tty_ = false;
  ControlEscape text_escape_ = ControlEscape::none;
  ControlEscape rows_escape_ = ControlEscape::none;
  std::unique_ptr<LineEditor> editor_;  // null: bytes are read as they come
  std::mutex mutex_;     // guards pending_ and the writes
  // Output not written yet: with line editing, what follows the last line end
  // (it becomes the prompt); without a terminal for output, all of it.
  std::string pending_;
  std::string line_;     // the edited line being handed out byte by byte
  std::size_t line_pos_ = 0;
  int queued_ = 0;  // second code of an extended key
};

}  // namespace

void put_back_terminal_for_exit() { put_back_normal_mode(); }

TerminalModes& system_terminal_modes() {
  static SystemTerminalModes modes;
  return modes;
}

std::unique_ptr<Terminal> make_process_terminal(TextStream text) {
  const char* editing = std::getenv("VNCONSOLE_LINE_EDITING");
  const bool editing_off = editing != nullptr && std::strcmp(editing, "off") == 0;
  const int text_fd = text == TextStream::standard_error ? STDERR_FILENO : STDOUT_FILENO;
  return std::make_unique<ProcessTerminal>(STDIN_FILENO, text_fd, STDOUT_FILENO, system_terminal_modes(),
                                           !editing_off);
}

std::unique_ptr<Terminal> make_terminal_on(int in_fd, int out_fd, TerminalModes& modes) {
  return std::make_unique<ProcessTerminal>(in_fd, out_fd, out_fd, modes, false);
}

}  // namespace platform
