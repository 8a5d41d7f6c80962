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
#include "platform/line_terminal.h"
#include "platform/terminal_modes.h"
#include "platform/tty_line.h"

namespace platform {

namespace {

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

bool terminal_write_all(int fd, const char* p, std::size_t n) {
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

long terminal_read_some(int fd, char* p, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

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

class ProcessTerminal final : public LineTerminal {
 public:
  // The console's text goes to `out_fd`, result rows for another program to
  // `rows_fd`. Line editing works on standard input with standard output or
  // standard error only.
  ProcessTerminal(int in_fd, int out_fd, int rows_fd, TerminalModes& modes, bool line_editing)
      : LineTerminal(in_fd, out_fd, rows_fd), modes_(modes) {
    in_tty_ = isatty(in_fd_) != 0;
    out_tty_ = isatty(out_fd_) != 0;
    out_terminal_ = out_tty_;
    text_escape_ = control_escape_for(out_fd_);
    rows_escape_ = control_escape_for(rows_fd_);
    if (in_tty_ && out_tty_ && line_editing) editor_ = LineEditor::open(out_fd_ == STDERR_FILENO ? stderr : stdout);
  }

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
    return read_edited_char();
  }

  int read_key() override {
    flush_pending();
    if (!in_tty_) return read_piped_key();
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

  void clear_screen() override {
    flush_pending();
    if (out_tty_) terminal_write_all(out_fd_, "\x1b[H\x1b[2J", 7);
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
    terminal_write_all(out_tty_ ? out_fd_ : in_fd_, shown.data(), shown.size());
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

  TerminalModes& modes_;
  int hold_depth_ = 0;
  bool keys_active_ = false;  // the outermost hold switched the mode

  bool in_tty_ = false;
  bool out_tty_ = false;
  ControlEscape text_escape_ = ControlEscape::none;
  ControlEscape rows_escape_ = ControlEscape::none;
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
