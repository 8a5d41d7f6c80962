// Tables printed while their rows arrive, against the scripted peer: replies
// longer than the display window, where rows are printed and dropped.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/execute.h"
#include "client/type_codes.h"
#include "platform/files.h"
#include "client/connection.h"
#include "present/outcome.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"
#include "tests/support/peer_console.h"
#include "tests/support/temp_dir.h"

namespace present {
namespace {

using namespace std::string_literals;
using namespace testing_support;

// One INTEGER column, then the rows from..to holding their own number.
const std::string int_column = "A"s + be32(1) + text_field("T.N") + be32(client::tc_integer) + be32(0) + be32(0);

std::string int_rows(int from, int to) {
  std::string wire;
  wire.reserve(static_cast<std::size_t>(to - from + 1) * 9);
  for (int i = from; i <= to; ++i) wire += "R" + be32(4) + be32(i);
  return wire;
}

// What the table shows for those rows (PAGESIZE 0: no repeated heading).
std::string shown_rows(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + " |\r\n";
  return text;
}

const std::string heading = "\r\nN | \r\n------------------------------------------------------------------------------\r\n";

// Rows beyond the display window: each row holds a cell (16 bytes), its value
// and a reference, so this many are well past it.
constexpr int beyond_window = 300000;

// Sends the wire text in pieces, as a server producing rows would.
testing_support::PeerStep send_in_pieces(std::string wire) {
  return testing_support::run([wire = std::move(wire)](testing_support::PeerIo& io) {
    constexpr std::size_t piece = 1 << 20;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      if (!io.write(std::string_view(wire).substr(at, piece))) return false;
    }
    return true;
  });
}

// Sends the statement and prints its reply as the console does, the time
// taken until the reply's end marker.
void run_and_print(session::ConsoleState& state, std::string_view text, std::int64_t start) {
  std::unique_ptr<client::ResultSet> result;
  if (client::send_statement(*state.conn, text)) result = client::open_reply(*state.conn, state.notices);
  ASSERT_TRUE(result);
  print_result(state, *result, "select", start, std::nullopt);
}

// The connection still carries requests: the reply was read to its end.
bool usable(const session::ConsoleState& state) { return state.conn && state.conn->link && state.conn->link->valid(); }

struct Console : testing_support::PeerConsole {
  explicit Console(std::uint16_t port, std::vector<int> keys = {}) : PeerConsole(port, std::move(keys)) {
    state.settings.b_pause = false;
    state.settings.pagesize = 0;
    display_cancel = false;
  }
  // Sends the statement and prints its reply as the console does.
  void run(std::string_view text) { run_and_print(state, text, state.millis()); }
};

#define EXPECT_TEXT(actual, expected) EXPECT_EQ(visible(actual), visible(expected))

// A terminal that keeps only a count and the last bytes written: a result of
// millions of rows is printed without the test holding its text.
class TailTerminal final : public platform::Terminal {
 public:
  int read_char() override { return -1; }
  int read_key() override { return -1; }
  void drop_line_rest() override {}
  void write(std::string_view bytes) override {
    written += bytes.size();
    for (char c : bytes) lines += c == '\n';
    tail.append(bytes);
    if (tail.size() > 4096) tail.erase(0, tail.size() - 256);
  }
  void clear_screen() override {}
  int run_shell(const std::string&) override { return 0; }
  bool interactive() const override { return false; }
  std::size_t written = 0;
  std::size_t lines = 0;
  std::string tail;
};

TEST(StreamedTable, MillionsOfRowsPrintInTheMemoryOfOneWindow) {
  constexpr int rows = 2000000;
  FakePeer peer({expect(statement_request("select n from t;")), send(int_column), send_in_pieces(int_rows(1, rows)), send("K")});
  TailTerminal terminal;
  session::ConsoleState state(terminal);
  state.settings.b_pause = false;
  state.settings.pagesize = 0;
  std::int64_t clock = 0;
  state.millis = [&] { return clock += 5; };
  state.conn = testing_support::connect_without_login(peer.port());
  ASSERT_TRUE(state.conn);
  ASSERT_TRUE(client::send_statement(*state.conn, "select n from t;"));
  std::unique_ptr<client::ResultSet> result = client::open_reply(*state.conn, state.notices);
  ASSERT_TRUE(result);
  print_result(state, *result, "select", 0, std::nullopt);

  EXPECT_EQ(result->row_count, rows);
  EXPECT_TRUE(result->complete);
  EXPECT_FALSE(result->cut);
  // Every row was printed, then the total and the time up to the end marker.
  EXPECT_EQ(terminal.lines, 3u + rows + 3u);
  const std::string end = "1999999 |\r\n2000000 |\r\n\r\nTotal 2000000 records.\r\nUse time:5 ms.     \r\n";
  ASSERT_GE(terminal.tail.size(), end.size());
  EXPECT_TEXT(terminal.tail.substr(terminal.tail.size() - end.size()), end);
  // Rows were held up to the window, then each printed row's storage was used
  // again: the peak is the window and a block or two, whatever the row count.
  EXPECT_LE(result->row_pool.peak_used_bytes(), display_window + 2 * client::ResultPool::block_size);
  EXPECT_LE(result->result_pool.peak_used_bytes(), client::ResultPool::block_size);
  result.reset();
  state.conn.reset();
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();
}

// The display ends at a stop key or Ctrl+C in the middle of the stream; the
// rest of the rows is still read and counted.
TEST(StreamedTable, StopKeyAndCtrlCEndTheDisplayButEveryRowIsCounted) {
  // A terminal that "presses" Ctrl+C once the first rows are on the screen.
  class BreakingTerminal final : public platform::Terminal {
   public:
    int read_char() override { return -1; }
    int read_key() override { return -1; }
    void drop_line_rest() override {}
    void write(std::string_view bytes) override {
      output.append(bytes);
      if (!fired_ && output.size() > 2000000) display_cancel = fired_ = true;
    }
    void clear_screen() override {}
    int run_shell(const std::string&) override { return 0; }
    bool interactive() const override { return false; }
    std::string output;

   private:
    bool fired_ = false;
  };
  const std::string reply = int_column + int_rows(1, beyond_window) + "K";
  {
    SCOPED_TRACE("Ctrl+C");
    FakePeer peer({expect(statement_request("select n from t;")), send_in_pieces(reply)});
    BreakingTerminal terminal;
    session::ConsoleState state(terminal);
    state.settings.b_pause = false;
    state.settings.pagesize = 0;
    state.millis = [] { return 7; };
    state.conn = testing_support::connect_without_login(peer.port());
    display_cancel = false;
    run_and_print(state, "select n from t;", 0);
    // The row whose line end came after the break is the last one shown.
    const std::string& out = terminal.output;
    const std::string end = "\r\nTotal 300000 records.\r\nUse time:7 ms.     \r\n";
    ASSERT_GT(out.size(), 2000000u);
    ASSERT_LT(out.size(), 2200000u);
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    const std::string table = out.substr(0, out.size() - end.size());
    const int last = std::stoi(table.substr(table.rfind("\r\n", table.size() - 3) + 2));
    EXPECT_TEXT(table, heading + shown_rows(1, last));
    EXPECT_FALSE(display_cancel.load());
    EXPECT_TRUE(usable(state));
    state.conn.reset();
    peer.join();
    EXPECT_TRUE(peer.ok()) << peer.error();
  }
  {
    SCOPED_TRACE("q at the second page");
    FakePeer peer({expect(statement_request("select n from t;")), send_in_pieces(reply)});
    Console c(peer.port(), {' ', 'q'});
    c.state.settings.b_pause = true;
    c.state.settings.pagesize = 100000;
    c.state.settings.heading = false;
    c.run("select n from t;");
    std::string want = shown_rows(1, 200000);
    want.resize(want.size() - 2);  // "q" leaves out the line end of the page's last row
    EXPECT_TEXT(c.terminal.output, want + "\r\nTotal 300000 records.\r\nUse time:4 ms.     \r\n");
    EXPECT_TRUE(usable(c.state));
    c.hang_up(peer);
  }
}

// Messages in the stream: an error among the first rows shows only the error,
// as for any reply; an error after rows were shown comes after them and no
// later row is shown; an "M" text comes out between the rows it arrived with.
TEST(StreamedTable, MessagesAmongTheRows) {
  struct Case {
    const char* what;
    std::string reply;
    std::string want;
  };
  const int n = beyond_window;
  const Case cases[] = {
      {"error within the window", int_column + int_rows(1, 3) + "E" + text_field("bad row") + int_rows(4, 5) + "K",
       "Error: bad row\r\n\r\n"},
      {"error within the window, rows beyond it",
       int_column + int_rows(1, 3) + "E" + text_field("bad row") + int_rows(4, n) + "K", "Error: bad row\r\n\r\n"},
      {"error after rows were shown", int_column + int_rows(1, n) + "E" + text_field("bad row") + int_rows(n + 1, n + 9) + "K",
       heading + shown_rows(1, n) + "Error: bad row\r\n\r\n"},
      {"warning after rows were shown",
       int_column + int_rows(1, n) + "W" + text_field("careful") + int_rows(n + 1, n + 2) + "K",
       heading + shown_rows(1, n + 2) + "\r\nTotal 300002 records.\r\nUse time:4 ms.     \r\nWarnning: careful\r\n\r\n"},
      {"a printed message", int_column + int_rows(1, n) + "M" + text_field("hello") + int_rows(n + 1, n + 2) + "K",
       heading + shown_rows(1, n) + "hello\r\n" + shown_rows(n + 1, n + 2) +
           "\r\nTotal 300002 records.\r\nUse time:4 ms.     \r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakePeer peer({expect(statement_request("select n from t;")), send_in_pieces(k.reply)});
    Console c(peer.port());
    c.run("select n from t;");
    EXPECT_TEXT(c.terminal.output, k.want);
    EXPECT_TRUE(usable(c.state));
    c.hang_up(peer);
  }
}

// Rows in another format stream the same way, apart from the text: the
// message that came among them and the error after them are text.
TEST(StreamedTable, RowsInAnotherFormatBeyondTheWindow) {
  const int n = beyond_window;
  FakePeer peer({expect(statement_request("select n from t;")),
                 send_in_pieces(int_column + int_rows(1, n) + "M" + text_field("hello") + int_rows(n + 1, n + 2) + "E" +
                                text_field("bad row") + "K")});
  Console c(peer.port());
  c.state.row_format = RowFormat::csv;
  c.run("select n from t;");
  std::string want = "N\n";
  for (int i = 1; i <= n + 2; ++i) want += std::to_string(i) + "\n";
  EXPECT_TRUE(c.terminal.rows == want) << visible(c.terminal.rows.substr(0, 200));
  EXPECT_TEXT(c.terminal.output, "hello\r\nError: bad row\r\n\r\n");
  c.hang_up(peer);
}

// The server stops after a window's worth of rows and waits until they are on
// the screen: rows received are shown while the reader waits for more.
TEST(StreamedTable, RowsReachTheScreenWhileTheServerIsSilent) {
  const int n = beyond_window;
  std::atomic<bool> seen{false};
  std::atomic<Console*> console{nullptr};
  const std::string last_line = "\r\n" + std::to_string(n) + " |\r\n";
  FakePeer peer({expect(statement_request("select n from t;")), send_in_pieces(int_column + int_rows(1, n)),
                 testing_support::run([&](testing_support::PeerIo&) {
                   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                   while (std::chrono::steady_clock::now() < deadline) {
                     const std::string out = console.load()->terminal.snapshot();
                     if (out.size() >= last_line.size() && out.substr(out.size() - last_line.size()) == last_line) {
                       seen = true;
                       break;
                     }
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   }
                   return true;
                 }),
                 send("K")});
  Console c(peer.port());
  console = &c;
  c.run("select n from t;");
  EXPECT_TRUE(seen.load());
  EXPECT_TEXT(c.terminal.snapshot(), heading + shown_rows(1, n) + "\r\nTotal 300000 records.\r\nUse time:4 ms.     \r\n");
  c.hang_up(peer);
}

// The reply breaks off in the middle of the stream: the rows that arrived are
// shown with their total, and the connection is given up.
TEST(StreamedTable, ReplyCutMidStreamShowsTheRowsThatCame) {
  const int n = beyond_window;
  std::string wire = int_column + int_rows(1, n);
  wire += "R" + be32(4) + "\x01\x02"s;  // half a row, then the close
  FakePeer peer({expect(statement_request("select n from t;")), send_in_pieces(wire), testing_support::close()});
  Console c(peer.port());
  c.run("select n from t;");
  EXPECT_TEXT(c.terminal.output, heading + shown_rows(1, n) + "\r\nTotal 300000 records.\r\nUse time:4 ms.     \r\n");
  EXPECT_FALSE(usable(c.state));
  c.hang_up(peer);
}

// While spooling, each stretch of rows is appended to the file before the
// screen shows any later row; a spool file renamed in the middle of a table
// is created again at its path and gets the rest.
TEST(StreamedTable, SpoolFileRenamedDuringTheTableIsWrittenAgainAtItsPath) {
  const std::string dir = testing_support::make_temp_dir("present_stream_spool_");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/spool.txt";
  const std::string moved = dir + "/moved.txt";
  // The file is renamed once the screen shows the first rows; it must already
  // hold at least those rows by then.
  class RenamingTerminal final : public platform::Terminal {
   public:
    RenamingTerminal(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    int read_char() override { return -1; }
    int read_key() override { return -1; }
    void drop_line_rest() override {}
    void write(std::string_view bytes) override {
      output.append(bytes);
      if (!renamed_ && output.size() > 100000) {
        shown_before_rename = output;
        filed_before_rename = platform::read_file(from_).value_or("");
        renamed_ = std::rename(from_.c_str(), to_.c_str()) == 0;
      }
    }
    void clear_screen() override {}
    int run_shell(const std::string&) override { return 0; }
    bool interactive() const override { return false; }
    std::string output;
    std::string shown_before_rename;
    std::string filed_before_rename;

   private:
    std::string from_, to_;
    bool renamed_ = false;
  };
  const int n = beyond_window;
  FakePeer peer({expect(statement_request("select n from t;")), send_in_pieces(int_column + int_rows(1, n) + "K")});
  RenamingTerminal terminal(path, moved);
  session::ConsoleState state(terminal);
  state.settings.b_pause = false;
  state.settings.pagesize = 0;
  state.settings.heading = false;
  state.settings.spool_on = true;
  state.settings.spool_path = path;
  state.millis = [] { return 0; };
  state.conn = testing_support::connect_without_login(peer.port());
  run_and_print(state, "select n from t;", 0);

  // The spool copy has a blank before the first cell; otherwise the same rows.
  auto spooled_rows = [](int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += " " + std::to_string(i) + " |\r\n";
    return text;
  };
  const std::string spooled = spooled_rows(1, n);
  const std::string first = platform::read_file(moved).value_or("(missing)");
  const std::string rest = platform::read_file(path).value_or("(missing)");
  EXPECT_EQ(first + rest, spooled);
  EXPECT_GT(first.size(), 0u);
  EXPECT_GT(rest.size(), 0u);
  // The rows on the screen when it was renamed were in the file already.
  const std::string& shown = terminal.shown_before_rename;
  ASSERT_EQ(shown.substr(shown.size() - 2), "\r\n");
  const int rows_shown = std::stoi(shown.substr(shown.rfind("\r\n", shown.size() - 3) + 2));
  EXPECT_TEXT(shown, shown_rows(1, rows_shown));
  EXPECT_EQ(terminal.filed_before_rename, spooled_rows(1, rows_shown));
  std::remove(path.c_str());
  std::remove(moved.c_str());
  rmdir(dir.c_str());
  state.conn.reset();
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();
}

}  // namespace
}  // namespace present
