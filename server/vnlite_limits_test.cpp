// vnlite's limits on what one session may take from the others: statements
// that never end, clients that leave in the middle of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "client/request.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/live_vnlite.h"

namespace {

using testing_support::LiveVnlite;

std::string message_of(const client::ResultSet& r) { return r.message ? r.message : ""; }

std::int64_t count_of(LiveVnlite& lite, client::Connection& conn, const std::string& table) {
  auto r = lite.must(conn, "select count(*) from " + table);
  client::Row row = r ? client::next_row(*r) : nullptr;
  if (!row) return -1;
  std::int64_t n = client::cell_length(row, 0);
  if (n == 4) {
    std::int32_t v;
    std::memcpy(&v, client::cell_data(row, 0), 4);
    return v;
  }
  std::int64_t v = -1;
  if (n == 8) std::memcpy(&v, client::cell_data(row, 0), 8);
  return v;
}

std::size_t count_lines(const std::vector<std::string>& log, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Counts without end; its memory stays small.
const std::string endless_count =
    "with recursive c(n) as (select 1 union all select n + 1 from c) select count(*) from c";

TEST(VnliteStatementLimits, AStatementWhoseClientLeftIsStoppedAndItsLockReleased) {
  LiveVnlite lite;
  auto setup = lite.login("bob", "bob-pw");
  ASSERT_TRUE(setup);
  lite.must(*setup, "create table t (a integer)");
  {
    // An endless insert holds the database's write lock while it runs.
    auto leaving = lite.login("bob", "bob-pw");
    ASSERT_TRUE(leaving);
    ASSERT_TRUE(client::send_statement(*leaving, "insert into t " + endless_count));
    platform::sleep_millis(300);
  }  // the client closes its connection without waiting for the reply
  const std::int64_t start = platform::millis_now();
  lite.must(*setup, "insert into t values (7)");
  EXPECT_LT(platform::millis_now() - start, 3000);  // not the 10 s of a busy wait
  EXPECT_EQ(count_of(lite, *setup, "t"), 1);
}

TEST(VnliteStatementLimits, AStatementPastTheTimeLimitFailsClearlyAndTheSessionGoesOn) {
  LiveVnlite lite([](server::ServerOptions& o) { o.statement_time_limit_seconds = 1; });
  auto setup = lite.login("bob", "bob-pw");
  ASSERT_TRUE(setup);
  lite.must(*setup, "create table t (a integer)");
  struct Case {
    bool auto_commit;
    std::string statement;
    std::string message;
  };
  const Case cases[] = {
      {true, endless_count, "statement interrupted: it ran longer than this server's statement time limit (1 s)"},
      {true, "insert into t " + endless_count,
       "statement interrupted: it ran longer than this server's statement time limit (1 s)"},
      // Under auto-commit off the whole transaction goes, with the row before.
      {false, "insert into t " + endless_count,
       "statement interrupted: it ran longer than this server's statement time limit (1 s); the transaction was "
       "rolled back"},
  };
  for (const Case& c : cases) {
    auto conn = lite.login("bob", "bob-pw", "SYSTEM", c.auto_commit);
    ASSERT_TRUE(conn);
    if (!c.auto_commit) lite.must(*conn, "insert into t values (1)");
    const std::int64_t start = platform::millis_now();
    auto r = client::execute(*conn, c.statement, lite.out);
    ASSERT_TRUE(r) << c.statement;
    EXPECT_EQ(r->ok, 0) << c.statement;
    EXPECT_EQ(message_of(*r), c.message);
    EXPECT_LT(platform::millis_now() - start, 5000);
    // The session carries on, and nothing of the statement was kept.
    EXPECT_EQ(count_of(lite, *conn, "t"), 0) << c.statement;
  }
}

// A plain login and "Set debug_pipe on;" on a socket of its own; false when
// either is refused.
bool open_watcher(const LiveVnlite& lite, const std::string& user, const std::string& password,
                  platform::Socket& watcher) {
  watcher = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
  const std::string login =
      "login database = SYSTEM user='" + user + "' password='" + password + "' auto_commit = 'on' version = '202'";
  char status = 0;
  if (!watcher.send_all(login.data(), login.size()) || !watcher.receive_exact(&status, 1) || status != 'K')
    return false;
  const std::string on("?\x00\x00\x00\x12Set debug_pipe on;\x00\x00\x00\x00\x00", 28);
  return watcher.send_all(on.data(), on.size()) && watcher.receive_exact(&status, 1) && status == 'K';
}

TEST(VnliteSessionPlaces, WatchersGiveTheirPlacesBackAtTheIdleLimit) {
  LiveVnlite lite([](server::ServerOptions& o) {
    o.max_idle_seconds = 1;
    o.max_sessions = 3;
  });
  std::vector<platform::Socket> watchers(3);
  for (platform::Socket& w : watchers) ASSERT_TRUE(open_watcher(lite, "alice", "alice-pw", w));
  EXPECT_EQ(lite.login(), nullptr);  // the watchers hold every place
  for (platform::Socket& w : watchers) {
    // Lines about the other watchers' statements may come first, then the end.
    char chunk[512];
    long got = 1;
    while (got > 0) {
      ASSERT_TRUE(w.wait_readable(10000)) << "a watcher outlived the idle limit";
      got = w.receive_some(chunk, sizeof chunk);
    }
  }
  platform::sleep_millis(100);  // the places are given back as the sessions end
  EXPECT_TRUE(lite.login());
}

TEST(VnliteSessionPlaces, AUserHoldsAtMostItsShareAndOnePlaceStaysForAnAdministrator) {
  struct Case {
    int max_sessions;
    int per_user;
    int bob_gets;  // places the non-administrator gets before a refusal
    std::string refusal;
  };
  const Case cases[] = {
      {4, 0, 3, "the server is full (3 sessions; the last place is kept for an administrator)"},
      {4, 2, 2, "the user holds 2 sessions, as many as one user may"},
  };
  for (const Case& c : cases) {
    LiveVnlite lite([&](server::ServerOptions& o) {
      o.max_sessions = c.max_sessions;
      o.max_sessions_per_user = c.per_user;
    });
    std::vector<std::unique_ptr<client::Connection>> bobs;
    for (int i = 0; i < c.bob_gets; ++i) {
      bobs.push_back(lite.login("bob", "bob-pw"));
      ASSERT_TRUE(bobs.back()) << i;
    }
    EXPECT_EQ(lite.login("bob", "bob-pw"), nullptr);
    EXPECT_EQ(count_lines(lite.log(), "login refused for user 'bob' from 127.0.0.1: " + c.refusal), 1u);
    auto admin = lite.login();
    ASSERT_TRUE(admin);
    lite.must(*admin, "select 1");
    // A place given back is a place for the user again.
    bobs.pop_back();
    platform::sleep_millis(100);
    bobs.push_back(lite.login("bob", "bob-pw"));
    EXPECT_TRUE(bobs.back());
  }
}

}  // namespace
