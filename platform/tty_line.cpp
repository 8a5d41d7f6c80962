#include "platform/tty_line.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/interrupt.h"

namespace platform {

namespace {

// Far above the console's longest line, so a line cut here is refused as too
// long rather than taken shortened.
constexpr std::size_t max_tty_line = 65536;

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Letters, digits, "_" and every byte of a multi-byte character make words.
bool in_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool is(unsigned char c, unsigned char special) { return special != 0 && c == special; }  // 0: disabled

LineSettings settings_of(const termios& t) {
  LineSettings s;
  s.erase = t.c_cc[VERASE];
  s.kill = t.c_cc[VKILL];
  s.word_erase = t.c_cc[VWERASE];
  s.literal_next = t.c_cc[VLNEXT];
  s.reprint = t.c_cc[VREPRINT];
  s.end_of_file = t.c_cc[VEOF];
  s.interrupt = t.c_cc[VINTR];
  s.quit = t.c_cc[VQUIT];
  s.suspend = t.c_cc[VSUSP];
  s.echo = (t.c_lflag & ECHO) != 0;
  s.echo_newline = (t.c_lflag & ECHONL) != 0;
  s.echo_erase = (t.c_lflag & ECHOE) != 0;
  s.echo_kill = (t.c_lflag & ECHOK) != 0;
  s.echo_kill_erase = (t.c_lflag & ECHOKE) != 0;
  s.echo_control = (t.c_lflag & ECHOCTL) != 0;
  s.signals = (t.c_lflag & ISIG) != 0;
  s.extended = (t.c_lflag & IEXTEN) != 0;
  s.utf8 = (t.c_iflag & IUTF8) != 0;
  return s;
}

// The terminal in non-canonical mode without echo or signal characters while
// it lives; its own settings come back when it ends or for a signal.
class NonCanonical {
 public:
  NonCanonical(int fd, const termios& saved) : fd_(fd), saved_(saved) {
    raw_ = saved;
    raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    apply();
  }
  ~NonCanonical() { restore(); }
  NonCanonical(const NonCanonical&) = delete;
  NonCanonical& operator=(const NonCanonical&) = delete;
  void apply() { tcsetattr(fd_, TCSANOW, &raw_); }
  void restore() { tcsetattr(fd_, TCSANOW, &saved_); }

 private:
  int fd_;
  termios saved_;
  termios raw_;
};

}  // namespace

void LineAssembler::show(unsigned char c, std::string& echo) const {
  if (!settings_.echo) return;
  if (settings_.echo_control && is_control(c) && c != '\t' && c != '\n') {
    echo += '^';
    echo += c == 0x7f ? '?' : static_cast<char>(c + 0x40);
    return;
  }
  echo += static_cast<char>(c);
}

void LineAssembler::erase_last(std::string& echo, bool rub_out) {
  if (line_.empty()) return;
  std::size_t at = line_.size() - 1;
  if (settings_.utf8) {
    while (at > 0 && (static_cast<unsigned char>(line_[at]) & 0xc0) == 0x80) --at;
  }
  const unsigned char first = static_cast<unsigned char>(line_[at]);
  line_.resize(at);
  if (!settings_.echo) return;
  if (!rub_out) {
    show(settings_.erase, echo);
    return;
  }
  // What the echo took on the screen: ^X for a control character (nothing
  // without ECHOCTL), one column otherwise; a TAB is taken back as one column.
  int columns = is_control(first) && first != '\t' ? (settings_.echo_control ? 2 : 0) : 1;
  for (; columns > 0; --columns) echo += "\b \b";
}

void LineAssembler::erase_word(std::string& echo) {
  bool seen_word = false;
  while (!line_.empty()) {
    const unsigned char last = static_cast<unsigned char>(line_.back());
    if (in_word(last)) {
      seen_word = true;
    } else if (seen_word) {
      break;
    }
    erase_last(echo, true);
  }
}

LineAssembler::Event LineAssembler::take(unsigned char c, std::string& echo) {
  const LineSettings& s = settings_;
  if (literal_) {
    literal_ = false;
  } else if (c == '\n') {
    line_.push_back('\n');
    if (s.echo || s.echo_newline) echo += '\n';
    return Event::line;
  } else if (s.signals && (is(c, s.interrupt) || is(c, s.quit) || is(c, s.suspend))) {
    signal_ = is(c, s.interrupt) ? SIGINT : is(c, s.quit) ? SIGQUIT : SIGTSTP;
    show(c, echo);
    line_.clear();
    return Event::signal;
  } else if (is(c, s.erase)) {
    erase_last(echo, s.echo_erase);
    return Event::more;
  } else if (is(c, s.kill)) {
    if (s.echo && !(s.echo_kill && s.echo_kill_erase && s.echo_erase)) {
      show(c, echo);
      if (s.echo_kill) echo += '\n';
      line_.clear();
    }
    while (!line_.empty()) erase_last(echo, true);
    return Event::more;
  } else if (s.extended && is(c, s.word_erase)) {
    erase_word(echo);
    return Event::more;
  } else if (s.extended && is(c, s.literal_next)) {
    literal_ = true;
    if (s.echo && s.echo_control) echo += "^\b";
    return Event::more;
  } else if (s.extended && is(c, s.reprint)) {
    show(c, echo);
    if (s.echo) echo += '\n';
    for (char stored : line_) show(static_cast<unsigned char>(stored), echo);
    return Event::more;
  } else if (is(c, s.end_of_file)) {
    // With text on the line the character only hands that text on early,
    // which makes no difference to a reader of whole lines.
    return line_.empty() ? Event::end_of_input : Event::more;
  }
  if (line_.size() < capacity_) {
    line_.push_back(static_cast<char>(c));
    show(c, echo);
  }
  return Event::more;
}

TtyRead read_tty_line(int fd, std::string& line, const std::function<void(std::string_view)>& echo) {
  termios saved;
  if (tcgetattr(fd, &saved) != 0 || (saved.c_lflag & ICANON) == 0) return TtyRead::not_canonical;
  LineAssembler assembler(settings_of(saved), max_tty_line);
  NonCanonical mode(fd, saved);
  std::string shown;
  for (;;) {
    unsigned char c;
    ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) {
      if (take_line_interrupt()) {
        line.clear();
        return TtyRead::interrupted;
      }
      continue;
    }
    if (r <= 0) {
      // The terminal went away: what was typed is still handed on.
      line = assembler.line();
      return line.empty() ? TtyRead::end_of_input : TtyRead::line;
    }
    shown.clear();
    LineAssembler::Event event = assembler.take(c, shown);
    if (!shown.empty()) echo(shown);
    switch (event) {
      case LineAssembler::Event::more:
        break;
      case LineAssembler::Event::line:
        line = assembler.line();
        return TtyRead::line;
      case LineAssembler::Event::end_of_input:
        line.clear();
        return TtyRead::end_of_input;
      case LineAssembler::Event::signal:
        // Under the terminal's own settings, as if the kernel had sent it: a
        // process that ends or stops here leaves the terminal as it found it.
        mode.restore();
        std::raise(assembler.signal());
        if (take_line_interrupt()) {
          line.clear();
          return TtyRead::interrupted;
        }
        mode.apply();
        break;
    }
  }
}

}  // namespace platform
