#include "present/screen_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_terminal.h"

namespace present {
namespace {

using testing_support::FakeTerminal;

TEST(ScreenNotices, ServerTextsAndNoValueReplies) {
  // An "M" text is a line of its own, its controls escaped at a terminal; the
  // no-value reply ends with a bare line feed; a note goes out as told.
  struct Case {
    platform::ControlEscape escape;
    std::string expected;
  };
  const Case cases[] = {
      {platform::ControlEscape::none, "a\x1b[2Jb\r\nfunction return NONE\nConnect ssl server failed"},
      {platform::ControlEscape::c0, "a\\x1b[2Jb\r\nfunction return NONE\nConnect ssl server failed"},
  };
  for (const Case& c : cases) {
    FakeTerminal term;
    term.escape = c.escape;
    platform::Out out(term);
    ScreenNotices notices(out);
    notices.server_text("a\x1b[2Jb");
    notices.no_return_value();
    notices.note("Connect ssl server failed");
    notices.flush();
    EXPECT_EQ(term.output, c.expected);
  }
}

TEST(ScreenNotices, DebugOutputAtATerminalEscapesControlsAndOnlyCrLfEndsALine) {
  // A CR that ends one piece is a line end only when the next starts with LF;
  // one still held at the end is shown escaped. Elsewhere the bytes pass as they are.
  const std::vector<std::string> pieces = {"a\x1b]0;t\x07" "b\r", "\nc\rd\x7f\r"};
  struct Case {
    platform::ControlEscape escape;
    std::string expected;
  };
  const Case cases[] = {
      {platform::ControlEscape::c0, "a\\x1b]0;t\\x07b\r\nc\\x0dd\\x7f\\x0d"},
      {platform::ControlEscape::none, "a\x1b]0;t\x07" "b\r\nc\rd\x7f\r"},
  };
  for (const Case& c : cases) {
    FakeTerminal term;
    term.escape = c.escape;
    platform::Out out(term);
    ScreenNotices notices(out);
    for (const std::string& piece : pieces) notices.debug_output(piece);
    notices.debug_output_end();
    EXPECT_EQ(term.output, c.expected);
  }
}

}  // namespace
}  // namespace present
