#include "present/row_format.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/type_codes.h"
#include "platform/files.h"
#include "present/outcome.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/reply_builder.h"

namespace present {
namespace {

using namespace std::string_literals;
using testing_support::bytes_of;
using testing_support::FakeTerminal;
using testing_support::ReplyBuilder;
using testing_support::visible;

std::string written(RowFormat format, client::ResultSet& result, const ConsoleSettings& settings = {}) {
  RowWriter writer(format, result, settings);
  TextBuffer out;
  writer.header(out);
  client::rewind_rows(result);
  while (client::Row row = client::next_row(result)) writer.row(out, row);
  return std::string(out.view());
}

TEST(RowWriter, ValuesInEachFormat) {
  struct Case {
    const char* what;
    std::int32_t type;
    std::optional<std::string> value;
    std::string csv, tsv, json;  // the value's field
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"negative integer", client::tc_integer, bytes_of<std::int32_t>(-5), "-5", "-5", "-5"},
      {"smallest bigint", client::tc_bigint, bytes_of<std::int64_t>(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
      {"numeric digits as received", client::tc_numeric, "-0012.50"s, "-0012.50", "-0012.50", "\"-0012.50\""},
      {"numeric", client::tc_numeric, "-12.50"s, "-12.50", "-12.50", "-12.50"},
      {"numeric with exponent", client::tc_numeric, "1.5E+3"s, "1.5E+3", "1.5E+3", "1.5E+3"},
      {"numeric that is no number", client::tc_numeric, "n/a"s, "n/a", "n/a", "\"n/a\""},
      {"comma", client::tc_char, "a,b"s, "\"a,b\"", "a,b", "\"a,b\""},
      {"quotes", client::tc_char, "say \"hi\""s, "\"say \"\"hi\"\"\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line ends", client::tc_char, "l1\nl2\r"s, "\"l1\nl2\r\"", "l1\\nl2\\r", "\"l1\\u000al2\\u000d\""},
      {"tab and backslash", client::tc_char, "a\tb\\c"s, "a\tb\\c", "a\\tb\\\\c", "\"a\\u0009b\\\\c\""},
      {"other control byte", client::tc_clob, "x\x1fy"s, "x\x1fy", "x\x1fy", "\"x\\u001fy\""},
      {"trailing blank of the value", client::tc_char, "ab "s, "ab ", "ab ", "\"ab \""},
      {"bytes that are not UTF-8", client::tc_char, "\xc4\xe3\xba\xc3"s, "\xc4\xe3\xba\xc3", "\xc4\xe3\xba\xc3",
       "\"\xc4\xe3\xba\xc3\""},
      {"NULL", client::tc_char, std::nullopt, "", "\\N", "null"},
      {"text shown empty", client::tc_char, "\0x"s, "\"\"", "", "\"\""},
      {"true", client::tc_boolean, "1"s, "1", "1", "true"},
      {"false", client::tc_boolean, "0"s, "0", "0", "false"},
      {"another boolean byte", client::tc_boolean, "x"s, "x", "x", "\"x\""},
      // FLOAT and DOUBLE: the shortest text that reads back as the same value.
      {"float", client::tc_float, bytes_of<float>(1.5f), "1.5", "1.5", "1.5"},
      {"float of no short binary form", client::tc_float, bytes_of<float>(0.1f), "0.1", "0.1", "0.1"},
      {"float past six digits", client::tc_float, bytes_of<float>(16777215.0f), "16777215", "16777215", "16777215"},
      {"largest float", client::tc_float, bytes_of<float>(std::numeric_limits<float>::max()), "3.4028235e+38",
       "3.4028235e+38", "3.4028235e+38"},
      {"float infinity", client::tc_float, bytes_of<float>(-INFINITY), "-Infinity", "-Infinity", "\"-Infinity\""},
      {"float NaN", client::tc_float, bytes_of<float>(NAN), "-Infinity", "-Infinity", "\"NaN\""},
      {"double", client::tc_double, bytes_of<double>(-2.5e-10), "-2.5e-10", "-2.5e-10", "-2.5e-10"},
      {"double sum", client::tc_double, bytes_of<double>(0.1 + 0.2), "0.30000000000000004", "0.30000000000000004",
       "0.30000000000000004"},
      {"money total", client::tc_double, bytes_of<double>(2080042.55), "2080042.55", "2080042.55", "2080042.55"},
      {"negative zero", client::tc_double, bytes_of<double>(-0.0), "-0", "-0", "-0"},
      {"smallest double", client::tc_double, bytes_of<double>(std::numeric_limits<double>::denorm_min()), "5e-324",
       "5e-324", "5e-324"},
      {"double of the wrong width", client::tc_double, "\x01\x02"s, "<0102>", "<0102>", "\"<0102>\""},
      {"double infinity", client::tc_double, bytes_of<double>(inf), "inf", "inf", "\"Infinity\""},
      {"date", client::tc_date, bytes_of<std::int32_t>(-1), "1969-12-31 AD", "1969-12-31 AD", "\"1969-12-31 AD\""},
      {"datetime", client::tc_datetime, bytes_of<std::int64_t>(1625490062003),
       "2021-07-05 13:01:02.003 AD", "2021-07-05 13:01:02.003 AD", "\"2021-07-05 13:01:02.003 AD\""},
      {"blob", client::tc_blob, "\x01"s, "<BLOB>", "<BLOB>", "\"<BLOB>\""},
      {"NULL blob", client::tc_blob, std::nullopt, "", "\\N", "null"},
      {"integer of the wrong width", client::tc_integer, "\x01\x02\x03"s, "<010203>", "<010203>", "\"<010203>\""},
      {"column of the NULL type", client::tc_null, "x"s, "", "\\N", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyBuilder reply;
    reply.column("T.V", c.type).row({c.value});
    auto result = reply.take();
    EXPECT_EQ(visible(written(RowFormat::csv, *result)), visible("V\n" + c.csv + "\n"));
    EXPECT_EQ(visible(written(RowFormat::tsv, *result)), visible("V\n" + c.tsv + "\n"));
    EXPECT_EQ(visible(written(RowFormat::json, *result)), visible("{\"V\":" + c.json + "}\n"));
  }
}

TEST(RowWriter, NamesAsTheHeadingShowsThem) {
  ReplyBuilder reply;
  reply.column("T.ID", client::tc_integer)
      .column("X%A,B", client::tc_char)
      .column("say \"n\"\t", client::tc_char)
      .row({bytes_of<std::int32_t>(1), std::nullopt, "z"s})
      .row({bytes_of<std::int32_t>(2), ""s, std::nullopt})
      .row({bytes_of<std::int32_t>(3), "q\""s, "t\tz"s});
  auto result = reply.take();
  EXPECT_EQ(visible(written(RowFormat::csv, *result)),
            visible("ID,\"A,B\",\"say \"\"n\"\"\t\"\n1,,z\n2,,\n3,\"q\"\"\",t\tz\n"));
  EXPECT_EQ(visible(written(RowFormat::tsv, *result)),
            visible("ID\tA,B\tsay \"n\"\\t\n1\t\\N\tz\n2\t\\N\t\\N\n3\tq\"\tt\\tz\n"));
  EXPECT_EQ(visible(written(RowFormat::json, *result)),
            visible("{\"ID\":1,\"A,B\":null,\"say \\\"n\\\"\\u0009\":\"z\"}\n"
                    "{\"ID\":2,\"A,B\":null,\"say \\\"n\\\"\\u0009\":null}\n"
                    "{\"ID\":3,\"A,B\":\"q\\\"\",\"say \\\"n\\\"\\u0009\":\"t\\u0009z\"}\n"));
}

// Through print_outcome: the rows go to write_rows, the rest to the text.
class Console {
 public:
  explicit Console(RowFormat format, std::vector<int> keys = {}) : terminal("", std::move(keys)), state(terminal) {
    state.row_format = format;
    state.settings.b_pause = false;
    display_cancel = false;
  }
  void outcome(std::unique_ptr<client::ResultSet> r) { print_result(state, *r, "select", 1000, 1003); }
  FakeTerminal terminal;
  Display state;
};

ReplyBuilder three_rows() {
  ReplyBuilder reply;
  reply.column("T.ID", client::tc_integer).column("T.NAME", client::tc_char, 8);
  for (int i = 1; i <= 3; ++i) reply.row({bytes_of<std::int32_t>(i), "r" + std::to_string(i)});
  return reply;
}

TEST(RowFormatTable, NoPagesNoPausesAndTheRestAsText) {
  // A stop key waits: a pause would end the rows after the second.
  Console c(RowFormat::csv, {'q'});
  c.state.settings.pagesize = 2;
  c.state.settings.b_pause = true;
  c.state.settings.show_type = true;
  ReplyBuilder reply = three_rows();
  c.outcome(reply.take());
  EXPECT_EQ(visible(c.terminal.rows), visible("ID,NAME\n1,r1\n2,r2\n3,r3\n"));
  EXPECT_EQ(visible(c.terminal.output), visible("\r\nTotal 3 records.\r\nUse time:3 ms.     \r\n"));

  Console off(RowFormat::tsv);
  off.state.settings.heading = false;
  ReplyBuilder again = three_rows();
  off.outcome(again.take());
  EXPECT_EQ(visible(off.terminal.rows), visible("1\tr1\n2\tr2\n3\tr3\n"));

  Console empty(RowFormat::csv);
  ReplyBuilder none;
  none.column("T.ID", client::tc_integer);
  empty.outcome(none.take());
  EXPECT_EQ(visible(empty.terminal.rows), visible("ID\n"));
  EXPECT_EQ(visible(empty.terminal.output), visible("\r\nTotal 0 records.\r\nUse time:3 ms.     \r\n"));
}

TEST(RowFormatTable, SpoolFileKeepsTheTable) {
  auto spooled = [](RowFormat format) {
    char path[] = "/tmp/vn-row-format-spool-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    Console c(format);
    c.state.settings.pagesize = 2;
    c.state.settings.spool_on = true;
    c.state.settings.spool_path = path;
    ReplyBuilder reply = three_rows();
    reply.row({bytes_of<std::int32_t>(4), std::nullopt});
    c.outcome(reply.take());
    std::string text = platform::read_file(path).value_or("(missing)");
    unlink(path);
    return text;
  };
  const std::string table = spooled(RowFormat::table);
  EXPECT_NE(table.find(" 4 | <NULL>|"), std::string::npos) << visible(table);
  EXPECT_EQ(visible(spooled(RowFormat::json)), visible(table));
}

}  // namespace
}  // namespace present
