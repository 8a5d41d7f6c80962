#include "console/catalogue_reader.h"

#include <gtest/gtest.h>

#include "client/execute.h"
#include "present/format.h"
#include "present/table.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/live_vnlite.h"

namespace console {
namespace {

using testing_support::FakeTerminal;
using testing_support::LiveVnlite;

// A console logged in to a live vnlite in `mode`, with some history of its own:
// a last statement, an uncommitted change to replay, an idle clock.
struct LoggedIn {
  LoggedIn(LiveVnlite& server, const std::string& mode) : state(terminal) {
    client::LoginRequest r;
    r.mode_name = mode;
    r.secure = client::is_secure_mode_name(mode);
    r.host = "127.0.0.1";
    r.port = server.port();
    r.database = "SYSTEM";
    r.user = "alice";
    r.password = "alice-pw";
    state.conn = client::connect_and_login(r, state.notices).value_or(nullptr);
    state.recovery.last_statement = "insert into t values (1, 'one');";
    state.recovery.replay_list = {"insert into t values (1, 'one');"};
    state.recovery.max_idle_time = 600;
    state.seconds = [] { return std::int64_t{1000}; };
    state.recovery.last_activity = 990;
  }
  FakeTerminal terminal;
  session::ConsoleState state;
};

TEST(ConnectionCatalogue, ReadsNamesAndLeavesNoTraceInTheConsole) {
  LiveVnlite server;
  for (const std::string mode : {"NSSL", "ssl"}) {  // plain, and the own cipher's two keystreams
    SCOPED_TRACE(mode);
    auto setup = server.login();
    ASSERT_TRUE(setup);
    server.must(*setup, "create table if not exists t (a integer, bcol varchar(10))");
    LoggedIn console(server, mode);
    ASSERT_TRUE(console.state.conn);
    ConnectionCatalogue catalogue(console.state);

    std::optional<std::vector<std::string>> tables = catalogue.read_tables();
    ASSERT_TRUE(tables);
    EXPECT_NE(std::find(tables->begin(), tables->end(), "t"), tables->end());
    EXPECT_EQ(catalogue.read_columns("t"), (std::vector<std::string>{"a", "bcol"}));
    EXPECT_EQ(catalogue.read_columns("no_such_table"), std::vector<std::string>{});  // an answer, no names

    EXPECT_EQ(console.state.recovery.last_statement, "insert into t values (1, 'one');");
    EXPECT_EQ(console.state.recovery.replay_list.size(), 1u);
    EXPECT_EQ(console.state.recovery.last_activity, 990);
    EXPECT_EQ(console.terminal.output, "");
    // The connection is still in step: the next statement gets its own reply.
    auto after = client::execute(*console.state.conn, "select 41 + 1", console.state.notices);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->ok);
    EXPECT_EQ(after->row_count, 1);
  }
}

// vnlite's descriptor names as the console reads them: the heading (also the
// export's SPUT_HEAD line), DESC and name completion. Table columns read as
// they always did everywhere; an expression's heading shows it whole while
// DESC and completion read what they read before. A name holding '%' and no
// '.' cannot show whole in the heading and keep its DESC text: the heading wins.
TEST(ConnectionCatalogue, VnliteNamesReadTheSameInHeadingsDescAndCompletion) {
  LiveVnlite server;
  auto setup = server.login();
  ASSERT_TRUE(setup);
  server.must(*setup, "create table t (name varchar(10), \"x.y\" integer, \"pct%\" real)");
  server.must(*setup, "create view v as select upper(t.name), \"pct%\" * 2 as \"pct%\", 1.0/3 from t");
  LoggedIn console(server, "NSSL");
  ASSERT_TRUE(console.state.conn);
  ConnectionCatalogue catalogue(console.state);
  struct Case {
    const char* table;
    std::vector<std::string> headings;
    std::vector<std::string> described;
    std::vector<std::string> completed;
  };
  const Case cases[] = {
      {"t", {"name", "x.y", "pct%"}, {"name", "x.y", "%pct%"}, {"name", "y", "%pct%"}},
      {"v", {"upper(t.name)", "pct%", "1.0/3"}, {"name)", "%pct%", "0/3"}, {"name)", "%pct%", "0/3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    auto reply = client::execute(*console.state.conn, std::string("select * from ") + c.table + " limit 0",
                                 console.state.notices);
    ASSERT_TRUE(reply);
    std::vector<std::string> headings;
    for (int i = 0; i < reply->column_count; ++i)
      headings.emplace_back(present::short_column_name(client::column_name(*reply, i)));
    EXPECT_EQ(headings, c.headings);

    console.terminal.output.clear();
    present::print_description(console.state, *reply);
    std::vector<std::string> described;
    const std::string& text = console.terminal.output;
    // The name of each line after the rule, without the padding before its bar.
    for (std::size_t at = text.find("-\r\n") + 3; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      std::string line = text.substr(at, end - at);
      described.push_back(line.substr(0, line.find_last_not_of(' ', line.find(" | ")) + 1));
      at = end + 2;
    }
    EXPECT_EQ(described, c.described) << text;
    EXPECT_EQ(catalogue.read_columns(c.table), c.completed);
  }
}

TEST(ConnectionCatalogue, ReadsNothingWhenTheConnectionMayBeGone) {
  LiveVnlite server;
  LoggedIn console(server, "NSSL");
  ConnectionCatalogue catalogue(console.state);
  // Two seconds short of the server's idle limit: it may be closing the connection.
  console.state.recovery.last_activity = 1000 - 598;
  EXPECT_FALSE(catalogue.read_tables());
  console.state.recovery.max_idle_time = 0;  // no limit
  EXPECT_TRUE(catalogue.read_tables());

  console.state.conn->link->close();
  EXPECT_FALSE(catalogue.read_tables());
  console.state.conn.reset();
  EXPECT_FALSE(catalogue.read_columns("t"));
  EXPECT_EQ(console.terminal.output, "");
}

}  // namespace
}  // namespace console
