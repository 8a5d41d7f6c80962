#include "platform/tty_line.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/support/fake_terminal.h"

namespace platform {
namespace {

using testing_support::visible;

struct Fed {
  LineAssembler::Event event = LineAssembler::Event::more;
  std::string line;
  std::string echo;
  int signal = 0;
};

// Feeds `bytes` until the first event other than `more`.
Fed feed(const LineSettings& settings, std::string_view bytes, std::size_t capacity = 100) {
  LineAssembler assembler(settings, capacity);
  Fed fed;
  for (char c : bytes) {
    fed.event = assembler.take(static_cast<unsigned char>(c), fed.echo);
    if (fed.event != LineAssembler::Event::more) break;
  }
  fed.line = assembler.line();
  fed.signal = assembler.signal();
  return fed;
}

TEST(LineAssembler, EditsAndEchoesAsCanonicalModeWould) {
  LineSettings utf8;
  utf8.utf8 = true;
  LineSettings quiet;
  quiet.echo = false;
  LineSettings plain_kill;
  plain_kill.echo_kill_erase = false;
  struct Case {
    const char* name;
    LineSettings settings;
    std::string input;
    std::string line;
    std::string echo;
  };
  const Case cases[] = {
      {"typed", {}, "select 1;\n", "select 1;\n", "select 1;\n"},
      {"erase", {}, "ab\x7f" "c\n", "ac\n", "ab\b \bc\n"},
      {"erase at the start", {}, "\x7f" "a\n", "a\n", "a\n"},
      {"control character echoes as ^X", {}, "a\x01\x7f\n", "a\n", "a^A\b \b\b \b\n"},
      {"erase takes a whole UTF-8 character", utf8, "a\xc3\xa9\x7f\n", "a\n", "a\xc3\xa9\b \b\n"},
      {"kill rubs the line out", {}, "ab\x15" "c\n", "c\n", "ab\b \b\b \bc\n"},
      {"kill without ECHOKE", plain_kill, "ab\x15" "c\n", "c\n", "ab^U\nc\n"},
      {"word erase", {}, "select ab_1 \x17x\n", "select x\n", "select ab_1 \b \b\b \b\b \b\b \b\b \bx\n"},
      {"literal next", {}, "a\x16\x7f\n", "a\x7f\n", "a^\b^?\n"},
      {"reprint", {}, "ab\x12\n", "ab\n", "ab^R\nab\n"},
      {"end of file inside a line", {}, "ab\x04" "c\n", "abc\n", "abc\n"},
      {"no echo", quiet, "ab\x7f" "c\x15" "d\n", "d\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fed fed = feed(c.settings, c.input);
    EXPECT_EQ(fed.event, LineAssembler::Event::line);
    EXPECT_EQ(visible(fed.line), visible(c.line));
    EXPECT_EQ(visible(fed.echo), visible(c.echo));
  }
}

TEST(LineAssembler, EndOfInputSignalsAndCapacity) {
  EXPECT_EQ(feed({}, "\x04").event, LineAssembler::Event::end_of_input);

  Fed interrupted = feed({}, "ab\x03");
  EXPECT_EQ(interrupted.event, LineAssembler::Event::signal);
  EXPECT_EQ(interrupted.signal, SIGINT);
  EXPECT_EQ(interrupted.line, "");
  EXPECT_EQ(interrupted.echo, "ab^C");
  EXPECT_EQ(feed({}, "\x1a").signal, SIGTSTP);
  LineSettings no_signals;
  no_signals.signals = false;
  EXPECT_EQ(feed(no_signals, "\x03\n").line, "\x03\n");

  // Beyond its capacity a line keeps its first bytes and still ends.
  Fed long_line = feed({}, std::string(10, 'x') + "\n", 4);
  EXPECT_EQ(long_line.event, LineAssembler::Event::line);
  EXPECT_EQ(long_line.line, "xxxx\n");
}

}  // namespace
}  // namespace platform
