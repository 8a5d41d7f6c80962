#include "present/table.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "client/type_codes.h"
#include "platform/files.h"
#include "present/outcome.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/reply_builder.h"
#include "tests/support/temp_dir.h"

namespace present {
namespace {

using testing_support::bytes_of;
using testing_support::FakeTerminal;
using testing_support::ReplyBuilder;
using testing_support::visible;

// Two columns, n rows: INTEGER i and CHAR "r<i>" (NULL for i == 2).
ReplyBuilder numbered_rows(int n) {
  ReplyBuilder b;
  b.column("T.ID", client::tc_integer).column("T.NAME", client::tc_char, 8);
  for (int i = 1; i <= n; ++i) {
    std::optional<std::string> name = i == 2 ? std::nullopt : std::optional<std::string>("r" + std::to_string(i));
    b.row({bytes_of<std::int32_t>(i), name});
  }
  return b;
}

const std::string rule = "\r\n------------------------------------------------------------------------------\r\n";
const std::string heading = "\r\nID | NAME | " + rule;

std::string rows_text(int from, int to) {
  std::string t;
  for (int i = from; i <= to; ++i) {
    t += std::to_string(i) + " | " + (i == 2 ? std::string("<NULL>") : "r" + std::to_string(i)) + "|\r\n";
  }
  return t;
}

class Console {
 public:
  explicit Console(std::vector<int> keys = {}) : terminal("", std::move(keys)), state(terminal) {
    state.settings.b_pause = false;
    display_cancel = false;
  }
  void outcome(std::unique_ptr<client::ResultSet> r, std::string_view first_word = "select") {
    print_result(state, *r, first_word, 1000, 1003);
  }
  std::string output() { return terminal.take_output(); }
  FakeTerminal terminal;
  Display state;
};

#define EXPECT_TEXT(actual, expected) EXPECT_EQ(visible(actual), visible(expected))

TEST(PrintOutcome, TableWithRepeatedHeadingsTotalAndTime) {
  ReplyBuilder b = numbered_rows(3);
  Console c;
  c.state.settings.pagesize = 2;
  c.outcome(b.take());
  EXPECT_TEXT(c.output(), heading + rows_text(1, 2) + heading + rows_text(3, 3) +
                              "\r\nTotal 3 records.\r\nUse time:3 ms.     \r\n");
}

TEST(PrintOutcome, HeadingOnceWithPagesizeZeroOrNoRows) {
  struct Case {
    int rows, pagesize;
    bool heading_on;
    std::string want;
  };
  const Case cases[] = {
      {12, 0, true, heading + rows_text(1, 12) + "\r\nTotal 12 records.\r\nUse time:3 ms.     \r\n"},
      {0, 10, true, heading + "\r\nTotal 0 records.\r\nUse time:3 ms.     \r\n"},
      {0, 0, false, "\r\nTotal 0 records.\r\nUse time:3 ms.     \r\n"},
      {3, 2, false, rows_text(1, 3) + "\r\nTotal 3 records.\r\nUse time:3 ms.     \r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rows * 100 + k.pagesize);
    ReplyBuilder b = numbered_rows(k.rows);
    Console c;
    c.state.settings.pagesize = k.pagesize;
    c.state.settings.heading = k.heading_on;
    c.outcome(b.take());
    EXPECT_TEXT(c.output(), k.want);
  }
}

TEST(PrintOutcome, HeadingWithTypesAndQualifiedNames) {
  ReplyBuilder b;
  b.column("S.T.PRICE", client::tc_numeric, (10 << 16) | 2)
      .column("PLAIN", client::tc_numeric, -1)
      .column("T%A.B", client::tc_char, 20)
      .column("C31", client::tc_char_31, 7)
      .column("X.D", client::tc_date)
      .column("WEIRD", 46);
  Console c;
  c.state.settings.show_type = true;
  c.state.settings.show_use_time = false;
  c.outcome(b.take());
  EXPECT_TEXT(c.output(),
              "\r\nT.PRICE(NUMERIC(10,2)) | PLAIN(NUMERIC) | A.B(CHAR(20)) | C31((7)) | D(DATE) | WEIRD() | " + rule +
                  "\r\nTotal 0 records.\r\n");
}

TEST(PrintOutcome, PagePauseKeys) {
  struct Case {
    int key;
    bool stops;
  };
  const Case cases[] = {{'q', true}, {'Q', true}, {platform::key_escape, true}, {' ', false}, {'x', false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    ReplyBuilder b = numbered_rows(5);
    Console c({' ', k.key, ' '});
    c.state.settings.pagesize = 2;
    c.state.settings.b_pause = true;
    c.outcome(b.take());
    // The pause comes after a page's last row, before its line end; a stop key
    // leaves that line end out, and the total still counts every row.
    std::string want = heading + rows_text(1, 2) + heading + "3 | r3|\r\n4 | r4|";
    want += k.stops ? std::string() : "\r\n" + heading + "5 | r5|\r\n";
    want += "\r\nTotal 5 records.\r\nUse time:3 ms.     \r\n";
    EXPECT_TEXT(c.output(), want);
  }
}

TEST(PrintOutcome, ExactlyOnePageWaitsAfterItsLastRow) {
  ReplyBuilder b = numbered_rows(10);
  Console c({'q'});
  c.state.settings.b_pause = true;
  c.outcome(b.take());
  std::string all = heading + rows_text(1, 10);
  all.resize(all.size() - 2);  // no line end after the tenth row
  EXPECT_TEXT(c.output(), all + "\r\nTotal 10 records.\r\nUse time:3 ms.     \r\n");
}

TEST(PrintOutcome, PendingBreakEndsTheTableAfterItsFirstRow) {
  ReplyBuilder b = numbered_rows(4);
  Console c;
  c.state.settings.pagesize = 0;
  display_cancel = true;
  c.outcome(b.take());
  EXPECT_TEXT(c.output(), heading + rows_text(1, 1) + "\r\nTotal 4 records.\r\nUse time:3 ms.     \r\n");
  EXPECT_FALSE(display_cancel.load());
}

TEST(PrintOutcome, CountsSuccessMessagesAndDescShow) {
  struct Case {
    const char* what;
    bool ok;
    client::ReplyKind reply_kind;
    client::MessageKind message_kind;
    const char* message;
    const char* first_word;
    bool show_time;
    std::string want;
  };
  const std::string table = heading + rows_text(1, 1);
  using R = client::ReplyKind;
  using M = client::MessageKind;
  const Case cases[] = {
      {"insert", true, R::insert, M::none, nullptr, "insert", true,
       "\r\nTotal 3 records effected.\r\nUse time:3 ms.     \r\n"},
      {"update", true, R::update, M::none, nullptr, "update", true,
       "\r\nTotal 3 records effected.\r\nUse time:3 ms.     \r\n"},
      {"no rows, no counts", true, R::none, M::none, nullptr, "create", true,
       "\r\nExecute successful.Use time:3 ms.     \r\n"},
      {"no time", true, R::none, M::none, nullptr, "create", false, "\r\nExecute successful."},
      {"error", false, R::rows, M::error, "no such table: x", "select", true, "Error: no such table: x\r\n\r\n"},
      {"fatal", false, R::none, M::fatal, "gone", "select", true, "Fatal: gone\r\n\r\n"},
      {"warning on a query", true, R::rows, M::warning, "careful", "select", true,
       table + "\r\nTotal 1 records.\r\nUse time:3 ms.     \r\nWarnning: careful\r\n\r\n"},
      {"warning without ok", false, R::update, M::warning, "w", "delete", true,
       "\r\nTotal 3 records effected.\r\nUse time:3 ms.     \r\nWarnning: w\r\n\r\n"},
      {"SHOW has no total", true, R::rows, M::none, nullptr, "show", true, table + "Use time:3 ms.     \r\n"},
      {"desc has no total", true, R::rows, M::none, nullptr, "desc", true, table + "Use time:3 ms.     \r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ReplyBuilder b = numbered_rows(1);
    std::unique_ptr<client::ResultSet> r = b.take();
    r->ok = k.ok;
    r->reply_kind = k.reply_kind;
    r->message_kind = k.message_kind;
    r->message = k.message;
    r->inserted = 1;
    r->updated = 2;
    Console c;
    c.state.settings.show_use_time = k.show_time;
    c.outcome(std::move(r), k.first_word);
    EXPECT_TEXT(c.output(), k.want);
  }
}

TEST(PrintOutcome, DescribeModePrintsTheColumns) {
  ReplyBuilder b;
  b.column("T.ID", client::tc_integer, 0, 2)
      .column("T.NAME", client::tc_char, 20)
      .column("T.PRICE", client::tc_numeric, (10 << 16) | 2)
      .column("T.N", client::tc_numeric, -1)
      .column("NODOT", client::tc_char_31, 5)
      .column("LONGER.X", client::tc_date)
      .column("T.A.B", client::tc_date)
      .column("T." + std::string(50, 'W'), client::tc_blob);
  b.row({bytes_of<std::int32_t>(1), "a", "1.00", "2", "x", bytes_of<std::int32_t>(0), bytes_of<std::int32_t>(0),
         std::nullopt});
  std::unique_ptr<client::ResultSet> r = b.take();
  r->message_kind = client::MessageKind::warning;
  r->message = "not shown";
  Console c;
  c.state.describe_mode = true;
  c.outcome(std::move(r), "desc");
  const std::string pad48 = "                                                ";
  auto name = [&](std::string n) { return n + pad48.substr(n.size()); };
  EXPECT_TEXT(c.output(), "Column_Name                                       NULL       Data_Type" + rule +
                              name("ID") + " | NOT NULL | INTEGER \r\n" +  //
                              name("NAME") + " |          | CHAR(20) \r\n" +
                              name("PRICE") + " |          | NUMERIC(10,2) \r\n" +
                              name("N") + " |          | NUMERIC \r\n" +  //
                              name("NODOT") + " |          | (5) \r\n" +
                              name("X") + " |          | DATE \r\n" +    //
                              name("A.B") + " |          | DATE \r\n" +  //
                              std::string(50, 'W') + " |          | BLOB \r\n");

  // USE lists its reply's columns the same way.
  ReplyBuilder u;
  u.column("TAB.ID", client::tc_integer).column("ID2", client::tc_bigint);
  Console d;
  d.state.describe_mode = true;
  d.outcome(u.take(), "use");
  EXPECT_TEXT(d.output(), "Column_Name                                       NULL       Data_Type" + rule +
                              name("ID") + " |          | INTEGER \r\n" + name("ID2") + " |          | BIGINT \r\n");
}

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_temp_dir("present_spool_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::remove((dir_ + "/spool.txt").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(SpoolTest, RowsAndPagedHeadingsAreCopiedWithTheSpoolDifferences) {
  for (int pagesize : {2, 0}) {
    SCOPED_TRACE(pagesize);
    const std::string path = dir_ + "/spool.txt";
    ASSERT_TRUE(platform::write_file(path, "before\r\n"));
    ReplyBuilder b;
    b.column("T.ID", client::tc_bigint).column("T.F", client::tc_float);
    b.row({bytes_of<std::int64_t>(-7), bytes_of(1.0f / 0.0f)});
    b.row({bytes_of<std::int64_t>(8), std::nullopt});
    b.row({std::nullopt, bytes_of(2.0f)});
    Console c;
    c.state.settings.pagesize = pagesize;
    c.state.settings.spool_on = true;
    c.state.settings.spool_path = path;
    c.outcome(b.take());
    const std::string head = "\r\nID | F | " + rule;
    const std::string screen_rows = "-7 | Infinity|\r\n8 | <NULL>|\r\n<NULL>| 2.000000e+00 |\r\n";
    std::string screen = pagesize == 0 ? head + screen_rows
                                       : head + "-7 | Infinity|\r\n8 | <NULL>|\r\n" + head + "<NULL>| 2.000000e+00 |\r\n";
    EXPECT_TEXT(c.output(), screen + "\r\nTotal 3 records.\r\nUse time:3 ms.     \r\n");
    std::string spool = pagesize == 0 ? " -7| Infinity |\r\n 8| <NULL>|\r\n <NULL>| 2.000000e+00 |\r\n"
                                      : head + " -7| Infinity |\r\n 8| <NULL>|\r\n" + head +
                                            " <NULL>| 2.000000e+00 |\r\n";
    EXPECT_TEXT(platform::read_file(path).value_or("(missing)"), "before\r\n" + spool);
  }
}

TEST_F(SpoolTest, StopKeyClosesTheRowWithoutItsLineEnd) {
  const std::string path = dir_ + "/spool.txt";
  ReplyBuilder b = numbered_rows(3);
  Console c({'q'});
  c.state.settings.pagesize = 1;
  c.state.settings.heading = false;
  c.state.settings.b_pause = true;
  c.state.settings.spool_on = true;
  c.state.settings.spool_path = path;
  c.outcome(b.take());
  EXPECT_TEXT(c.output(), "1 | r1|\r\nTotal 3 records.\r\nUse time:3 ms.     \r\n");
  EXPECT_TEXT(platform::read_file(path).value_or("(missing)"), " 1 | r1|");
}

TEST_F(SpoolTest, UnopenableSpoolFileIsReportedOnceAndRowsStillShow) {
  ReplyBuilder b = numbered_rows(3);
  Console c;
  c.state.settings.heading = false;
  c.state.settings.spool_on = true;
  c.state.settings.spool_path = dir_ + "/no/such/dir/spool.txt";
  c.outcome(b.take());
  EXPECT_TEXT(c.output(), "1 | r1|\r\nERROR：指定文件的路径不正确！\r\n" + rows_text(2, 3) +
                              "\r\nTotal 3 records.\r\nUse time:3 ms.     \r\n");
}

// Server text at a terminal: every control character a value, a name or a
// message brings is shown escaped on the screen, while the spool file keeps
// the bytes; a pipe (no escaping) gets them as they came.
TEST_F(SpoolTest, ControlCharactersFromTheServerAreEscapedOnTheScreenOnly) {
  const std::string path = dir_ + "/spool.txt";
  ReplyBuilder b;
  b.column("T.N\x1b[2J", client::tc_char, 20).column("T.B", client::tc_boolean);
  b.row({std::string("a\x1b]52;c;eA==\x07\nb\tc\xc2\x9b"), std::string("\x1b")});
  auto reply = [&b] {
    auto r = b.take();
    r->message_kind = client::MessageKind::warning;
    r->message = "w\x1b[31m";
    return r;
  };
  Console c;
  c.terminal.escape = platform::ControlEscape::c0_c1;
  c.state.settings.spool_on = true;
  c.state.settings.spool_path = path;
  c.outcome(reply());
  EXPECT_TEXT(c.output(), "\r\nN\\x1b[2J | B | " + rule + "a\\x1b]52;c;eA==\\x07\nb\tc\\x9b| \\x1b |\r\n" +
                              "\r\nTotal 1 records.\r\nUse time:3 ms.     \r\nWarnning: w\\x1b[31m\r\n\r\n");
  EXPECT_TEXT(platform::read_file(path).value_or("(missing)"),
              "\r\nN\x1b[2J | B | " + rule + " a\x1b]52;c;eA==\x07\nb\tc\xc2\x9b| \x1b |\r\n");

  Console piped;
  piped.outcome(reply());
  EXPECT_TEXT(piped.output(), "\r\nN\x1b[2J | B | " + rule + "a\x1b]52;c;eA==\x07\nb\tc\xc2\x9b| \x1b |\r\n" +
                                  "\r\nTotal 1 records.\r\nUse time:3 ms.     \r\nWarnning: w\x1b[31m\r\n\r\n");

  // Rows in another format bound for a terminal: escaped before the format's own escaping.
  Console csv;
  csv.terminal.escape = platform::ControlEscape::c0;
  csv.state.row_format = RowFormat::csv;
  csv.outcome(reply());
  EXPECT_TEXT(csv.terminal.rows, "N\\x1b[2J,B\n\"a\\x1b]52;c;eA==\\x07\nb\tc\xc2\x9b\",\\x1b\n");
}

}  // namespace
}  // namespace present
