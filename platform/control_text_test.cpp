#include "platform/control_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

using namespace std::string_literals;

TEST(ControlText, EscapesWhatCanDriveATerminalAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::string c0;     // shown at a terminal of another character set (GBK)
    std::string c0_c1;  // shown at a UTF-8 terminal
  };
  const Case cases[] = {
      {"plain text and its line breaks", "a\tb\nc", "a\tb\nc", "a\tb\nc"},
      {"a title sequence", "x\x1b]0;owned\x07y", "x\\x1b]0;owned\\x07y", "x\\x1b]0;owned\\x07y"},
      {"clipboard write", "\x1b]52;c;ZXZpbA==\x1b\\", "\\x1b]52;c;ZXZpbA==\\x1b\\", "\\x1b]52;c;ZXZpbA==\\x1b\\"},
      {"carriage return, backspace, DEL", "a\rb\bc\x7f", "a\\x0db\\x08c\\x7f", "a\\x0db\\x08c\\x7f"},
      {"a zero byte", "a\0b"s, "a\\x00b", "a\\x00b"},
      {"C1 CSI in UTF-8", "a\xc2\x9b" "2J", "a\xc2\x9b" "2J", "a\\x9b2J"},
      {"the first and last C1", "\xc2\x80\xc2\x9f", "\xc2\x80\xc2\x9f", "\\x80\\x9f"},
      {"letters after C1 stay", "\xc2\xa0\xc3\xa9\xe4\xb8\xad", "\xc2\xa0\xc3\xa9\xe4\xb8\xad",
       "\xc2\xa0\xc3\xa9\xe4\xb8\xad"},
      {"GBK lead bytes in 0x80..0x9F", "\x81\x40\x9b\x5b", "\x81\x40\x9b\x5b", "\x81\x40\x9b\x5b"},
      {"a cut character at the end", "a\xc2", "a\xc2", "a\xc2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escaped(c.text, ControlEscape::none), c.text);
    EXPECT_FALSE(needs_escape(c.text, ControlEscape::none));
    EXPECT_EQ(escaped(c.text, ControlEscape::c0), c.c0);
    EXPECT_EQ(needs_escape(c.text, ControlEscape::c0), c.c0 != c.text);
    EXPECT_EQ(escaped(c.text, ControlEscape::c0_c1), c.c0_c1);
    EXPECT_EQ(needs_escape(c.text, ControlEscape::c0_c1), c.c0_c1 != c.text);
    // The room promised per byte is enough.
    EXPECT_LE(c.c0.size(), c.text.size() * escaped_char_room);
  }
}

TEST(ControlText, TheLocaleNamesTheTerminalsCharacterSet) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},       {nullptr, nullptr, "zh_CN.utf8", true},
      {nullptr, nullptr, "zh_CN.GBK", false},    {nullptr, "zh_CN.GB18030", "en_US.UTF-8", false},
      {"C", nullptr, "en_US.UTF-8", false},      {"", "", "", false},
      {nullptr, nullptr, nullptr, false},
  };
  std::optional<std::string> saved[3];
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (int i = 0; i < 3; ++i) {
    if (const char* v = std::getenv(names[i])) saved[i] = v;
  }
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    set("LC_ALL", c.all);
    set("LC_CTYPE", c.ctype);
    set("LANG", c.lang);
    EXPECT_EQ(locale_is_utf8(), c.utf8) << (c.lang ? c.lang : "-");
  }
  for (int i = 0; i < 3; ++i) set(names[i], saved[i] ? saved[i]->c_str() : nullptr);
}

}  // namespace
}  // namespace platform
