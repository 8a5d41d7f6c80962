// The export and parameter paths against a scripted server: the exact
// requests, what reaches the file, and a connection lost part-way.
#include "session/redirections.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "client/type_codes.h"
#include "platform/files.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"
#include "tests/support/peer_console.h"

namespace session {
namespace {

using namespace std::string_literals;
using namespace testing_support;

// One INTEGER column "T.N" holding from, from + 1, ... (count rows).
std::string int_rows(std::int32_t from, std::int32_t count) {
  std::string reply = "A"s + be32(1) + text_field("T.N") + be32(client::tc_integer) + be32(0) + be32(0);
  for (std::int32_t v = from; v < from + count; ++v) reply += "R"s + be32(4) + be32(v);
  return reply + "K";
}

std::string int_lines(std::int32_t from, std::int32_t count) {
  std::string lines;
  for (std::int32_t v = from; v < from + count; ++v) lines += std::to_string(v) + "|\r\n";
  return lines;
}

const std::string fetch = statement_request("fetch 5000 from printf_cur1;");

struct Console : testing_support::PeerConsole {
  explicit Console(std::uint16_t port) : PeerConsole(port) {
    char pattern[] = "/tmp/redirect_test_XXXXXX";
    dir = ::mkdtemp(pattern);
  }
  ~Console() {
    for (const char* name : {"/out.txt", "/a.txt", "/b.bin"}) ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
  }
  std::string file(const char* name) const { return platform::read_file(dir + "/" + name).value_or("<none>"); }

  std::string dir;
};

TEST(ExportThroughCursor, FetchesUntilAFetchIsShortOrEmpty) {
  struct Case {
    std::int32_t rows;
    std::vector<std::int32_t> fetches;  // rows per fetch reply
  };
  const Case cases[] = {{0, {0}}, {3, {3}}, {5000, {5000, 0}}, {7000, {5000, 2000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    testing_support::PeerScript script = {expect(statement_request("declare printf_cur1 cursor for select n from t ")),
                                          send("K"), expect(statement_request("open printf_cur1")), send("K")};
    std::int32_t from = 1;
    for (std::int32_t n : c.fetches) {
      script.push_back(expect(fetch));
      script.push_back(send(int_rows(from, n)));
      from += n;
    }
    script.push_back(expect(statement_request("close printf_cur1")));
    script.push_back(send("K"));
    FakePeer peer(script);
    Console con(peer.port());
    con.state.settings.sput_head = true;
    export_through_cursor(con.state, "select n from t ", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output), visible("\r\nTotal:" + std::to_string(c.rows) + " record"));
    EXPECT_EQ(con.file("out.txt"), "N|\r\n" + int_lines(1, c.rows));
    con.hang_up(peer);
  }
}

TEST(ExportThroughCursor, AMessageEndsTheExport) {
  // On declare: nothing is fetched and the file stays empty.
  {
    FakePeer peer({expect(statement_request("declare printf_cur1 cursor for select x")), send("E"s + text_field("no table x") + "K")});
    Console con(peer.port());
    export_through_cursor(con.state, "select x", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output), visible("no table x"));
    EXPECT_EQ(con.file("out.txt"), "");
    con.hang_up(peer);
  }
  // On a fetch: the rows so far stay, the total is printed, the cursor closed.
  {
    FakePeer peer({expect(statement_request("declare printf_cur1 cursor for q")), send("K"), expect(statement_request("open printf_cur1")),
                   send("K"), expect(fetch), send(int_rows(1, 5000)), expect(fetch),
                   send("E"s + text_field("fetch failed") + "K"), expect(statement_request("close printf_cur1")), send("K")});
    Console con(peer.port());
    export_through_cursor(con.state, "q", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output), visible("fetch failed\r\nTotal:5000 record"));
    EXPECT_EQ(con.file("out.txt"), int_lines(1, 5000));
    con.hang_up(peer);
  }
}

TEST(ExportThroughCursor, ALostConnectionIsNeverReportedAsComplete) {
  const std::string five_thousand = int_rows(1, 5000);
  struct Case {
    const char* name;
    testing_support::PeerScript fetches;  // before the connection goes
    std::int32_t kept;                    // rows that reach the file
  };
  const Case cases[] = {
      {"lost between fetches", {expect(fetch), send(five_thousand), expect(fetch)}, 5000},
      // The rows that did arrive are kept, but a short fetch is not taken for the end.
      {"lost inside a row stream", {expect(fetch), send(five_thousand.substr(0, five_thousand.size() - 9 * 4000))},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::PeerScript first = {expect(statement_request("declare printf_cur1 cursor for q")), send("K"),
                                         expect(statement_request("open printf_cur1")), send("K")};
    first.insert(first.end(), c.fetches.begin(), c.fetches.end());
    first.push_back(testing_support::close());
    auto peer = FakePeer::sessions({first, testing_support::plain_login_steps()});
    Console con(peer->port());
    export_through_cursor(con.state, "q", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output),
              visible("\r\nExport incomplete: " + std::to_string(c.kept) + " records written to " + con.dir +
                      "/out.txt before the connection was lost.\r\n"
                      "Net disconnect,reconnect.\r\n\r\nConnect ok.\r\nreconnected...\r\n"));
    EXPECT_EQ(con.file("out.txt"), int_lines(1, c.kept));
    EXPECT_FALSE(con.state.recovery.rerun_pending);  // the fetch means nothing on a new session
    EXPECT_TRUE(con.state.conn);
    con.hang_up(*peer);
  }
}

TEST(RunWithFileParameters, BindsTextThenRawInOrder) {
  const std::string text = "insert into t values(?,?)";
  std::string wire = "?"s + be32(static_cast<std::int32_t>(text.size())) + text + "\0"s;
  wire += be32(2) + "\0\0\0\x01\0\x20"s + be32(3) + "a\nb" + "\0\0\0\x01\0\x22"s + be32(3) + "\0\xff\r"s;
  FakePeer peer({expect(wire), send("E"s + text_field("refused") + "K")});
  Console con(peer.port());
  ASSERT_TRUE(platform::write_file(con.dir + "/a.txt", "a\nb"));
  ASSERT_TRUE(platform::write_file(con.dir + "/b.bin", "\0\xff\r"s));
  run_with_file_parameters(con.state, text, " <% " + con.dir + "/a.txt <# " + con.dir + "/b.bin");
  EXPECT_EQ(visible(con.terminal.output), visible("Use time:4 ms.     \r\nError:refused\r\n"));
  con.hang_up(peer);
}

}  // namespace
}  // namespace session
