#include "server/debug_pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"
#include "server/session_stream.h"
#include "tests/support/live_vnlite.h"

namespace {

TEST(DebugPipeLine, ShowsStatementOutcomeAndCountsButNoParameterContents) {
  server::StatementReport r;
  r.session_id = 7;
  r.user = "alice";
  r.statement = "insert into t values (?,\n ?);";
  r.param_count = 2;
  r.rows = 1;
  r.elapsed_ms = 3;
  EXPECT_EQ(server::format_report_line(r), "[session 7] insert into t values (?,  ?) (2 parameters) -> ok, 1 rows, 3 ms\r\n");
  r.ok = false;
  r.param_count = 0;
  r.statement = "select x";
  r.message = "no such column: x";
  EXPECT_EQ(server::format_report_line(r), "[session 7] select x -> error: no such column: x, 3 ms\r\n");
}

// Logs alice in on a socket of its own and opens her debug pipe.
void open_watcher(testing_support::LiveVnlite& lite, const char* auto_commit, platform::Socket& watcher) {
  watcher = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
  std::string login = std::string("login database = SYSTEM user='alice' password='alice-pw' auto_commit = '") +
                      auto_commit + "' version = '202'";
  ASSERT_TRUE(watcher.send_all(login.data(), login.size()));
  char status = 0;
  ASSERT_TRUE(watcher.receive_exact(&status, 1));
  ASSERT_EQ(status, 'K');
  std::string on("?\x00\x00\x00\x12Set debug_pipe on;\x00\x00\x00\x00\x00", 28);
  ASSERT_TRUE(watcher.send_all(on.data(), on.size()));
  ASSERT_TRUE(watcher.receive_exact(&status, 1));
  ASSERT_EQ(status, 'K');
}

// Reads the pipe until the line holding `text` has arrived whole.
void read_until_line_of(platform::Socket& watcher, const std::string& text, std::string& seen) {
  while (seen.find(text) == std::string::npos || seen.find("ms\r\n", seen.find(text)) == std::string::npos) {
    ASSERT_TRUE(watcher.wait_readable(10000)) << seen;
    char chunk[512];
    long n = watcher.receive_some(chunk, sizeof chunk);
    ASSERT_GT(n, 0) << seen;
    seen.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST(DebugPipe, WatcherReceivesLinesForTheSameUsersOtherSessionsOnly) {
  testing_support::LiveVnlite lite;
  platform::Socket watcher;
  ASSERT_NO_FATAL_FAILURE(open_watcher(lite, "off", watcher));

  auto other_user = lite.login("bob", "bob-pw");
  auto same_user = lite.login("alice", "alice-pw");
  ASSERT_TRUE(other_user && same_user);
  lite.must(*other_user, "select 'bob was here'");
  client::StatementParams p = client::params_new("select ? as secret_param;");
  client::params_set(p, 0, "hunter2", 7, 1);
  auto r = client::execute_with_params(*same_user, p, lite.out);
  ASSERT_TRUE(r);
  auto bad = client::execute(*same_user, "select nothing_here;", lite.out);
  ASSERT_TRUE(bad);

  std::string seen;
  ASSERT_NO_FATAL_FAILURE(read_until_line_of(watcher, "nothing_here", seen));
  EXPECT_NE(seen.find("] select ? as secret_param (1 parameters) -> ok, 1 rows, "), std::string::npos) << seen;
  EXPECT_NE(seen.find("] select nothing_here -> error: no such column: nothing_here, "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("hunter2"), std::string::npos);
  EXPECT_EQ(seen.find("bob was here"), std::string::npos);
  EXPECT_EQ(seen.find("alice-pw"), std::string::npos);
}

// Each line names the session that ran the statement: two sessions of one
// user show two different ids, neither of them 0 nor the watcher's own.
TEST(DebugPipe, EveryLineCarriesItsSessionsOwnId) {
  testing_support::LiveVnlite lite;
  platform::Socket watcher;
  ASSERT_NO_FATAL_FAILURE(open_watcher(lite, "on", watcher));

  auto first = lite.login("alice", "alice-pw");
  auto second = lite.login("alice", "alice-pw");
  ASSERT_TRUE(first && second);
  lite.must(*first, "select 'first'");
  lite.must(*second, "select 'second'");
  lite.must(*first, "select 'first again'");

  std::string seen;
  ASSERT_NO_FATAL_FAILURE(read_until_line_of(watcher, "'first again' -> ok", seen));
  auto id_of = [&](const std::string& statement) -> std::string {
    const std::size_t at = seen.find("] " + statement + " -> ");
    if (at == std::string::npos) return "";
    const std::size_t open = seen.rfind("[session ", at);
    return open == std::string::npos ? "" : seen.substr(open + 9, at - open - 9);
  };
  const std::string first_id = id_of("select 'first'"), second_id = id_of("select 'second'");
  ASSERT_FALSE(first_id.empty() || second_id.empty()) << seen;
  EXPECT_NE(first_id, "0") << seen;
  EXPECT_NE(second_id, "0") << seen;
  EXPECT_NE(first_id, second_id) << seen;
  EXPECT_EQ(id_of("select 'first again'"), first_id) << seen;
}

}  // namespace
