// vnlite's limits on what one session may take from the others: statements
// that never end, clients that leave in the middle of one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/request.h"
#include "platform/clock.h"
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

}  // namespace
