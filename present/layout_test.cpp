// The aligned, vertical and auto layouts of result rows: whole results from
// built replies, and a result longer than one window from the scripted peer.
#include "present/layout.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/execute.h"
#include "client/type_codes.h"
#include "platform/files.h"
#include "platform/text_width.h"
#include "present/outcome.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_console.h"
#include "tests/support/reply_builder.h"
#include "tests/support/temp_dir.h"

namespace present {
namespace {

using namespace std::string_literals;
using testing_support::bytes_of;
using testing_support::FakeTerminal;
using testing_support::ReplyBuilder;
using testing_support::visible;

#define EXPECT_TEXT(actual, expected) EXPECT_EQ(visible(actual), visible(expected))

const std::string total3 = "\r\nTotal 3 records.\r\nUse time:3 ms.     \r\n";

// A department listing: numbers, text (one of it wide), NULLs, a DOUBLE.
ReplyBuilder departments() {
  ReplyBuilder b;
  b.column("D.ID", client::tc_integer)
      .column("D.NAME", client::tc_char, 20)
      .column("BUDGET", client::tc_numeric, (10 << 16) | 2)
      .column("RATE", client::tc_double);
  b.row({bytes_of<std::int32_t>(10), "Research"s, "1250000.50"s, bytes_of(0.25)});
  b.row({bytes_of<std::int32_t>(7), std::nullopt, "80.00"s, bytes_of(2080042.55)});
  b.row({std::nullopt, "中文"s, "5.5"s, std::nullopt});
  return b;
}

const std::string departments_heading =
    "\r\n     ID | NAME     |     BUDGET |       RATE\r\n"
    "--------+----------+------------+-----------\r\n";
const std::string departments_rows =
    "     10 | Research | 1250000.50 |       0.25\r\n"
    "      7 | <NULL>   |      80.00 | 2080042.55\r\n"
    " <NULL> | 中文     |        5.5 |     <NULL>\r\n";

std::string departments_vertical(const std::string& separator1, const std::string& separator2,
                                 const std::string& separator3, const std::string& null_text = "<NULL>") {
  return separator1 + "ID     | 10\r\nNAME   | Research\r\nBUDGET | 1250000.50\r\nRATE   | 0.25\r\n" + separator2 +
         "ID     | 7\r\nNAME   | " + null_text + "\r\nBUDGET | 80.00\r\nRATE   | 2080042.55\r\n" + separator3 +
         "ID     | " + null_text + "\r\nNAME   | 中文\r\nBUDGET | 5.5\r\nRATE   | " + null_text + "\r\n";
}

class Console {
 public:
  explicit Console(std::vector<int> keys = {}) : terminal("", std::move(keys)), state(terminal) {
    state.settings.b_pause = false;
    display_cancel = false;
  }
  void outcome(std::unique_ptr<client::ResultSet> r) { print_result(state, *r, "select", 1000, 1003); }
  std::string output() { return terminal.take_output(); }
  FakeTerminal terminal;
  Display state;
};

TEST(TextColumns, WideCombiningControlAndBrokenBytes) {
  struct Case {
    std::string text;
    std::size_t columns;
  };
  const Case cases[] = {
      {"plain", 5},           {"中文", 4},          {"ｶﾅ", 2} /* halfwidth */, {"Ａ", 2} /* fullwidth */,
      {"e\xcc\x81", 1},       {"\xe2\x80\x8b", 0},  {"a\tb", 3},                {"\x1b[1m", 3},
      {"\xff\xfe", 2},        {"\xe4\xb8", 2},      {"\xed\xa0\x80", 3} /* a surrogate's bytes */,
      {"한국어", 6},          {"😀", 2},            {"ü", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.text));
    EXPECT_EQ(platform::text_columns(c.text), c.columns);
  }
}

TEST(Layouts, CasesOfTypesNullsWidthsAndSettings) {
  struct Case {
    const char* what;
    std::function<ReplyBuilder()> reply;
    std::function<void(Console&)> set;
    std::string want;  // before the count line
  };
  const std::string long_value(70, 'x');
  const Case cases[] = {
      {"aligned: numbers right, text left, wide text by its columns", departments,
       [](Console& c) { c.state.settings.layout = Layout::aligned; }, departments_heading + departments_rows},
      {"aligned with HEADING OFF: rows only, widths from the values", departments,
       [](Console& c) {
         c.state.settings.layout = Layout::aligned;
         c.state.settings.heading = false;
       },
       "     10 | Research | 1250000.50 |       0.25\r\n"
       "      7 | <NULL>   |      80.00 | 2080042.55\r\n"
       " <NULL> | 中文     |        5.5 |     <NULL>\r\n"},
      {"aligned with SHOW_TYPE and a NULL text of its own", departments,
       [](Console& c) {
         c.state.settings.layout = Layout::aligned;
         c.state.settings.show_type = true;
         c.state.settings.null_text = "-";
       },
       "\r\n ID(INTEGER) | NAME(CHAR(20)) | BUDGET(NUMERIC(10,2)) | RATE(DOUBLE)\r\n"
       "-------------+----------------+-----------------------+-------------\r\n"
       "          10 | Research       |            1250000.50 |         0.25\r\n"
       "           7 | -              |                 80.00 |   2080042.55\r\n"
       "           - | 中文           |                   5.5 |            -\r\n"},
      {"aligned: a heading at each page", departments,
       [](Console& c) {
         c.state.settings.layout = Layout::aligned;
         c.state.settings.pagesize = 2;
       },
       departments_heading + departments_rows.substr(0, 2 * 46) + departments_heading +
           departments_rows.substr(2 * 46)},
      {"aligned: padding stops at 64 columns, a longer value keeps its length",
       [&long_value] {
         ReplyBuilder b;
         b.column("T", client::tc_clob).column("N", client::tc_integer);
         b.row({long_value, bytes_of<std::int32_t>(1)});
         b.row({"y"s, bytes_of<std::int32_t>(22)});
         b.row({"e\xcc\x81t\xc3\xa9"s, std::nullopt});
         b.row({"abcdefgh中"s, bytes_of<std::int32_t>(3)});  // past eight bytes of ASCII
         return b;
       },
       [](Console& c) {
         c.state.settings.layout = Layout::aligned;
         c.state.settings.null_text = "";
       },
       "\r\n T" + std::string(63, ' ') + " |  N\r\n" + std::string(66, '-') + "+---\r\n " + long_value +
           " |  1\r\n y" + std::string(63, ' ') + " | 22\r\n e\xcc\x81t\xc3\xa9" + std::string(61, ' ') +
           " |   \r\n abcdefgh中" + std::string(54, ' ') + " |  3\r\n"},
      {"aligned: a multi-line value takes lines of its own, the other columns blank",
       [] {
         ReplyBuilder b;
         b.column("N", client::tc_integer).column("T", client::tc_char, 10).column("U", client::tc_char, 10);
         b.row({bytes_of<std::int32_t>(1), "ab\ncdef"s, "u"s});
         b.row({bytes_of<std::int32_t>(22), "x"s, "v\nw\n"s});
         return b;
       },
       [](Console& c) { c.state.settings.layout = Layout::aligned; },
       "\r\n  N | T    | U\r\n----+------+--\r\n"
       "  1 | ab   | u\r\n"
       "    | cdef | \r\n"
       " 22 | x    | v\r\n"
       "    |      | w\r\n"
       "    |      | \r\n"},
      {"aligned at a terminal: controls escaped, then counted",
       [] {
         ReplyBuilder b;
         b.column("T", client::tc_char, 10).column("N", client::tc_integer);
         b.row({"a\x1b"s, bytes_of<std::int32_t>(1)});
         b.row({"b"s, bytes_of<std::int32_t>(2)});
         b.row({"\xc2\x9b"s, bytes_of<std::int32_t>(3)});
         return b;
       },
       [](Console& c) {
         c.state.settings.layout = Layout::aligned;
         c.terminal.escape = platform::ControlEscape::c0_c1;
       },
       "\r\n T     | N\r\n-------+--\r\n a\\x1b | 1\r\n b     | 2\r\n \\x9b  | 3\r\n"},
      {"aligned off a terminal: a text's columns from its bytes up to a NUL, controls taking none",
       [] {
         ReplyBuilder b;
         b.column("T", client::tc_char, 10).column("N", client::tc_integer);
         b.row({"ab\0\xe4\xb8\xad"s, bytes_of<std::int32_t>(1)});  // shown up to the NUL
         b.row({"x\x1by"s, bytes_of<std::int32_t>(2)});              // ASCII with a control
         b.row({"\xe4\xb8\xad" "a"s, bytes_of<std::int32_t>(3)});   // wide, then ASCII
         return b;
       },
       [](Console& c) { c.state.settings.layout = Layout::aligned; },
       "\r\n T   | N\r\n-----+--\r\n ab  | 1\r\n x\x1by  | 2\r\n \xe4\xb8\xad" "a | 3\r\n"},
      {"vertical: numbered blocks, names padded", departments,
       [](Console& c) { c.state.settings.layout = Layout::vertical; },
       "\r\n" + departments_vertical("-[ RECORD 1 ]------\r\n", "-[ RECORD 2 ]------\r\n",
                                     "-[ RECORD 3 ]------\r\n")},
      {"vertical with HEADING OFF: a blank line between blocks", departments,
       [](Console& c) {
         c.state.settings.layout = Layout::vertical;
         c.state.settings.heading = false;
         c.state.settings.null_text = "(null)";
       },
       departments_vertical("\r\n", "\r\n", "\r\n", "(null)")},
      {"vertical: the separator keeps the block's width as the number gains a digit",
       [] {
         ReplyBuilder b;
         b.column("LONGNAME_X", client::tc_integer);
         for (int i = 0; i < 11; ++i) b.row({bytes_of<std::int32_t>(12345)});
         return b;
       },
       [](Console& c) { c.state.settings.layout = Layout::vertical; },
       [] {
         std::string want = "\r\n";
         for (int n = 1; n <= 11; ++n) {
           want += "-[ RECORD " + std::to_string(n) + (n < 10 ? " ]-----" : " ]----") + "\r\nLONGNAME_X | 12345\r\n";
         }
         return want;
       }()},
      {"vertical with SHOW_TYPE",
       [] {
         ReplyBuilder b;
         b.column("T.ID", client::tc_integer).column("T.F", client::tc_float);
         b.row({bytes_of<std::int32_t>(1), bytes_of(0.1f)});
         return b;
       },
       [](Console& c) {
         c.state.settings.layout = Layout::vertical;
         c.state.settings.show_type = true;
       },
       "\r\n-[ RECORD 1 ]----\r\nID(INTEGER) | 1\r\nF(FLOAT)    | 0.1\r\n"},
      {"vertical: further lines of a value under its first",
       [] {
         ReplyBuilder b;
         b.column("NOTE", client::tc_clob).column("N", client::tc_integer);
         b.row({"first\nsecond\n third"s, bytes_of<std::int32_t>(5)});
         return b;
       },
       [](Console& c) { c.state.settings.layout = Layout::vertical; },
       "\r\n-[ RECORD 1 ]-\r\nNOTE | first\r\n       second\r\n        third\r\nN    | 5\r\n"},
      {"auto on a wide screen: aligned", departments,
       [](Console& c) {
         c.state.settings.layout = Layout::automatic;
         c.terminal.width = 44;
       },
       departments_heading + departments_rows},
      {"auto on a narrow screen: vertical", departments,
       [](Console& c) {
         c.state.settings.layout = Layout::automatic;
         c.terminal.width = 43;
       },
       "\r\n" + departments_vertical("-[ RECORD 1 ]------\r\n", "-[ RECORD 2 ]------\r\n",
                                     "-[ RECORD 3 ]------\r\n")},
      {"auto and not a terminal: aligned", departments,
       [](Console& c) { c.state.settings.layout = Layout::automatic; }, departments_heading + departments_rows},
      {"aligned: a result without columns (a hostile server's)",
       [] {
         ReplyBuilder b;
         b.row({}).row({});
         return b;
       },
       [](Console& c) { c.state.settings.layout = Layout::aligned; }, "\r\n \r\n\r\n \r\n \r\n"},
      {"vertical: a result without columns",
       [] {
         ReplyBuilder b;
         b.row({});
         return b;
       },
       [](Console& c) { c.state.settings.layout = Layout::vertical; }, "\r\n-[ RECORD 1 ]-\r\n"},
      {"the table stays the table", departments, [](Console&) {},
       "\r\nID | NAME | BUDGET | RATE | "
       "\r\n------------------------------------------------------------------------------\r\n"
       "10 | Research| 1250000.50| 2.500000e-01 |\r\n7 | <NULL>| 80.00| 2.080043e+06 |\r\n"
       "<NULL>| 中文| 5.5| <NULL>|\r\n"},
      {"VNCONSOLE_OUTPUT wins over the layout", departments,
       [](Console& c) {
         c.state.settings.layout = Layout::vertical;
         c.state.row_format = RowFormat::csv;
       },
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Console c;
    k.set(c);
    ReplyBuilder reply = k.reply();  // holds the names and values
    std::unique_ptr<client::ResultSet> result = reply.take();
    const std::string total = "\r\nTotal " + std::to_string(result->row_count) + " records.\r\nUse time:3 ms.     \r\n";
    c.outcome(std::move(result));
    EXPECT_TEXT(c.output(), k.want + total);
  }
}

TEST(Layouts, NoRowsShowTheAlignedHeadingAndNoBlock) {
  for (const Layout layout : {Layout::aligned, Layout::vertical}) {
    SCOPED_TRACE(layout_name(layout));
    ReplyBuilder b;
    b.column("A", client::tc_integer).column("NAME", client::tc_char, 9);
    Console c;
    c.state.settings.layout = layout;
    c.outcome(b.take());
    const std::string heading = layout == Layout::aligned ? "\r\n A | NAME\r\n---+-----\r\n" : "";
    EXPECT_TEXT(c.output(), heading + "\r\nTotal 0 records.\r\nUse time:3 ms.     \r\n");
  }
}

const std::string pause_hint = "-- any key: next page, q or Esc: stop --";
const std::string hint_erased = "\r" + std::string(pause_hint.size(), ' ') + "\r";

TEST(Layouts, PagePausesWithTheirHintAtATerminal) {
  struct Case {
    const char* what;
    Layout layout;
    int key;
    int width;  // 0: not a terminal, no hint
    std::string want;
  };
  const std::string shown = pause_hint + hint_erased;
  const std::string vertical1 = "\r\n-[ RECORD 1 ]------\r\nID     | 10\r\nNAME   | Research\r\nBUDGET | 1250000.50\r\n"
                                "RATE   | 0.25\r\n";
  const Case cases[] = {
      {"aligned, a key goes on", Layout::aligned, ' ', 80,
       departments_heading + departments_rows.substr(0, 2 * 46) + shown + departments_heading +
           departments_rows.substr(2 * 46)},
      {"aligned, q stops", Layout::aligned, 'q', 80, departments_heading + departments_rows.substr(0, 2 * 46) + shown},
      {"aligned, Escape stops, no hint off a terminal", Layout::aligned, platform::key_escape, 0,
       departments_heading + departments_rows.substr(0, 2 * 46)},
      {"vertical, Q stops", Layout::vertical, 'Q', 80,
       vertical1 + "-[ RECORD 2 ]------\r\nID     | 7\r\nNAME   | <NULL>\r\nBUDGET | 80.00\r\nRATE   | 2080042.55\r\n" +
           shown},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Console c({k.key, ' '});
    c.state.settings.layout = k.layout;
    c.state.settings.pagesize = 2;
    c.state.settings.b_pause = true;
    c.terminal.width = k.width;
    ReplyBuilder reply = departments();
    c.outcome(reply.take());
    EXPECT_TEXT(c.output(), k.want + total3);
  }
}

TEST(Layouts, PendingBreakEndsTheDisplayAfterItsFirstRow) {
  Console c;
  c.state.settings.layout = Layout::aligned;
  display_cancel = true;
  ReplyBuilder reply = departments();
  c.outcome(reply.take());
  EXPECT_TEXT(c.output(), departments_heading + departments_rows.substr(0, 46) + total3);
  EXPECT_FALSE(display_cancel.load());
}

class LayoutSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::make_temp_dir("present_layout_");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/spool.txt";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

// The spool file receives what the screen shows, escapes included, and not
// the pause hint.
TEST_F(LayoutSpoolTest, SpoolFileReceivesTheScreenWithoutTheHint) {
  for (const Layout layout : {Layout::aligned, Layout::vertical}) {
    SCOPED_TRACE(layout_name(layout));
    ASSERT_TRUE(platform::write_file(path_, "before\r\n"));
    Console c({' '});
    c.state.settings.layout = layout;
    c.state.settings.pagesize = 2;
    c.state.settings.b_pause = true;
    c.state.settings.spool_on = true;
    c.state.settings.spool_path = path_;
    c.terminal.width = 80;
    c.terminal.escape = platform::ControlEscape::c0;
    ReplyBuilder b;
    b.column("V", client::tc_char, 10);
    b.row({"a\x1b"s}).row({"bb"s}).row({"c"s});
    c.outcome(b.take());
    const std::string hint = pause_hint + hint_erased;
    const std::string head = "\r\n V\r\n------\r\n";
    std::string screen, spooled;
    if (layout == Layout::aligned) {
      screen = head + " a\\x1b\r\n bb\r\n" + hint + head + " c\r\n";
      spooled = head + " a\\x1b\r\n bb\r\n" + head + " c\r\n";
    } else {
      screen = "\r\n-[ RECORD 1 ]-\r\nV | a\\x1b\r\n-[ RECORD 2 ]-\r\nV | bb\r\n" + hint +
               "-[ RECORD 3 ]-\r\nV | c\r\n";
      spooled = "\r\n-[ RECORD 1 ]-\r\nV | a\\x1b\r\n-[ RECORD 2 ]-\r\nV | bb\r\n-[ RECORD 3 ]-\r\nV | c\r\n";
    }
    EXPECT_TEXT(c.output(), screen + total3);
    EXPECT_TEXT(platform::read_file(path_).value_or("(missing)"), "before\r\n" + spooled);
  }
}

TEST_F(LayoutSpoolTest, UnopenableSpoolFileIsReportedOnceAndRowsStillShow) {
  Console c;
  c.state.settings.layout = Layout::aligned;
  c.state.settings.spool_on = true;
  c.state.settings.spool_path = dir_ + "/no/such/dir/spool.txt";
  ReplyBuilder reply = departments();
  c.outcome(reply.take());
  EXPECT_TEXT(c.output(), departments_heading + departments_rows + "ERROR：指定文件的路径不正确！\r\n" + total3);
  EXPECT_TRUE(c.state.failed);
}

TEST(Layouts, ExactNumbersInAlignedAndVertical) {
  ReplyBuilder b;
  b.column("F", client::tc_float).column("D", client::tc_double);
  b.row({bytes_of(0.1f), bytes_of(0.1 + 0.2)});
  b.row({bytes_of(16777215.0f), bytes_of(1e300)});
  b.row({bytes_of(-std::numeric_limits<float>::infinity()), bytes_of(-0.0)});
  Console aligned;
  aligned.state.settings.layout = Layout::aligned;
  aligned.outcome(b.take());
  EXPECT_TEXT(aligned.output(),
              "\r\n         F |                   D\r\n-----------+--------------------\r\n"
              "       0.1 | 0.30000000000000004\r\n  16777215 |              1e+300\r\n"
              " -Infinity |                  -0\r\n" +
                  total3);
  Console vertical;
  vertical.state.settings.layout = Layout::vertical;
  vertical.state.settings.heading = false;
  vertical.outcome(b.take());
  EXPECT_TEXT(vertical.output(), "\r\nF | 0.1\r\nD | 0.30000000000000004\r\n\r\nF | 16777215\r\nD | 1e+300\r\n"
                                 "\r\nF | -Infinity\r\nD | -0\r\n" +
                                     total3);
}

// A result longer than one window, from the scripted peer: each window is
// aligned on its own, its heading repeated, and memory stays at a window.
TEST(Layouts, ResultLongerThanAWindowIsAlignedWindowByWindow) {
  using namespace testing_support;
  // Rows of one INTEGER: small numbers first, a wide one last, so only the
  // last window is wider.
  const std::string column = "A"s + be32(1) + text_field("T.N") + be32(client::tc_integer) + be32(0) + be32(0);
  constexpr int rows = 400000;
  std::string wire;
  for (int i = 1; i <= rows; ++i) wire += "R" + be32(4) + be32(i == rows ? 1234567890 : i % 10);
  FakePeer peer({expect(statement_request("select n from t;")), send(column), send(wire), send("K")});
  PeerConsole c(peer.port());
  c.state.settings.b_pause = false;
  c.state.settings.pagesize = 0;
  c.state.settings.layout = Layout::aligned;
  display_cancel = false;
  ASSERT_TRUE(client::send_statement(*c.state.conn, "select n from t;"));
  std::unique_ptr<client::ResultSet> result = client::open_reply(*c.state.conn, c.state.notices);
  ASSERT_TRUE(result);
  print_result(c.state, *result, "select", 0, std::nullopt);
  EXPECT_EQ(result->row_count, rows);
  EXPECT_LE(result->row_pool.peak_used_bytes(), display_window + 2 * client::ResultPool::block_size);
  c.hang_up(peer);

  const std::string narrow = "\r\n N\r\n--\r\n";
  const std::string wide = "\r\n          N\r\n-----------\r\n";
  const std::string out = c.terminal.take_output();
  // Every window but the last is one column wide and starts with its heading.
  ASSERT_EQ(visible(out.substr(0, narrow.size())), visible(narrow));
  const std::size_t last = out.find(wide);
  ASSERT_NE(last, std::string::npos);
  std::size_t headings = 0;
  for (std::size_t at = out.find(narrow); at != std::string::npos && at < last; at = out.find(narrow, at + 1)) {
    ++headings;
  }
  EXPECT_GE(headings, 1u);
  std::size_t lines = 0;
  for (const char ch : out) lines += ch == '\n' ? 1 : 0;
  // The rows, three lines per heading, the count and time lines.
  EXPECT_EQ(lines, rows + 3 * (headings + 1) + 3);
  const std::string end = "          9\r\n 1234567890\r\n\r\nTotal 400000 records.\r\n";
  EXPECT_NE(out.find(end), std::string::npos);
}

}  // namespace
}  // namespace present
