#include "console/catalogue_reader.h"

#include <gtest/gtest.h>

#include "client/execute.h"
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
    state.conn = client::connect_and_login(r, state.out);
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
    auto after = client::execute(*console.state.conn, "select 41 + 1", console.state.out);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->ok, 1);
    EXPECT_EQ(after->row_count, 1);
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
