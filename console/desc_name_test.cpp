#include "console/desc_name.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_terminal.h"

namespace console {
namespace {

TEST(DescName, ChecksNamesAndPrintsTheirRefusal) {
  struct Case {
    std::string name;
    DescCheck check;
    bool both_quoted;
    std::string message;
  };
  const std::string usage_no_blank =
      "\ndescCommand uses the error, the correct usage：desc [schemaname.]tablename[;]\n";
  const std::string usage_blank = "\ndesc Command uses the error, the correct usage：desc [schemaname.]tablename[;]\n";
  const std::string usage_crlf = "\ndesc Command uses the error, the correct usage：desc [schemaname.]tablename[;]\r\n";
  const Case cases[] = {
      {"t1", DescCheck::valid, false, ""},
      {"s1.t1", DescCheck::valid, false, ""},
      {"My_Table9", DescCheck::valid, false, ""},
      {"\"my table\"", DescCheck::valid, false, ""},
      {"\"s 1\".\"t 1\"", DescCheck::valid, true, ""},
      {"s.\"t 1\"", DescCheck::valid, false, ""},
      {"\"s\".t", DescCheck::valid, false, ""},
      {std::string(255, 'a'), DescCheck::valid, false, ""},
      {std::string(256, 'a'), DescCheck::too_long, false, "Character too many\r\n"},
      {"s." + std::string(256, 'a'), DescCheck::too_long, false, "Character too many\r\n"},
      {"\"" + std::string(256, 'a') + "\"", DescCheck::too_long, false, "Character too many\r\n"},
      {"1t", DescCheck::unexpected_symbol, false, "Unexpected symbol:1\r\n"},
      {"_t", DescCheck::unexpected_symbol, false, "Unexpected symbol:_\r\n"},
      {"s.1", DescCheck::unexpected_symbol, false, "Unexpected symbol:1\r\n"},
      {"t-1", DescCheck::unexpected_symbol, false, "Unexpected symbol:-\r\n"},
      {"s.t-1", DescCheck::unexpected_symbol, false, "Unexpected symbol:-\r\n"},
      {"s.", DescCheck::unexpected_symbol, false, "Unexpected symbol:\r\n"},
      {"t1 x", DescCheck::usage_no_blank, false, usage_no_blank},
      {"t1\tx", DescCheck::usage_no_blank, false, usage_no_blank},
      {"\"t\" x", DescCheck::usage_blank, false, usage_blank},
      {"\"t\"x", DescCheck::usage_blank, false, usage_blank},
      {"s.t x", DescCheck::usage_blank, false, usage_blank},
      {"\"s\".\"t\" x", DescCheck::usage_no_blank, false, usage_no_blank},
      {"s.\"t\".u", DescCheck::usage_blank_crlf, false, usage_crlf},
      {"\"abc", DescCheck::unmatched_quote, false, "Double quotation marks do not match\r\n"},
      {"\"ab\tc\"", DescCheck::unmatched_quote, false, "Double quotation marks do not match\r\n"},
      {"s.\"abc", DescCheck::unmatched_quote, false, "Double quotation marks do not match\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    DescName name = check_desc_name(c.name);
    EXPECT_EQ(name.check, c.check);
    EXPECT_EQ(name.both_quoted, c.both_quoted);
    testing_support::FakeTerminal terminal;
    platform::Out out(terminal);
    print_desc_refusal(out, name);
    EXPECT_EQ(testing_support::visible(terminal.output), testing_support::visible(c.message));
  }
}

}  // namespace
}  // namespace console
