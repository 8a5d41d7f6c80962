// Many sessions writing and reading one database at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "tests/support/live_vnlite.h"

namespace {

TEST(VnliteConcurrency, EightSessionsOfInsertsAndSelectsLoseNothing) {
  constexpr int sessions = 8;
  constexpr int statements = 2000;  // per session: alternately an insert and a select
  constexpr std::int64_t time_limit_ms = 120000;
  testing_support::LiveVnlite lite;
  {
    auto setup = lite.login();
    ASSERT_TRUE(setup);
    lite.must(*setup, "create table t (session integer not null, n integer not null, primary key (session, n))");
  }
  std::atomic<int> failures{0};
  const std::int64_t start = platform::millis_now();
  std::vector<std::thread> threads;
  for (int s = 0; s < sessions; ++s) {
    threads.emplace_back([&, s] {
      testing_support::TextNotices out;
      client::LoginRequest r;
      r.host = "127.0.0.1";
      r.port = lite.port();
      r.database = "SYSTEM";
      r.user = s % 2 ? "alice" : "bob";
      r.password = s % 2 ? "alice-pw" : "bob-pw";
      auto conn = client::connect_and_login(r, out).value_or(nullptr);
      if (!conn) {
        ++failures;
        return;
      }
      for (int i = 0; i < statements; ++i) {
        if (platform::millis_now() - start > time_limit_ms) {
          ++failures;
          return;
        }
        int n = i / 2;
        std::string text = i % 2 == 0 ? "insert into t values (" + std::to_string(s) + ", " + std::to_string(n) + ")"
                                       : "select count(*) from t where session = " + std::to_string(s);
        auto res = client::execute(*conn, text, out);
        if (!res || res->ok != 1) {
          ++failures;
          return;
        }
        if (i % 2 == 1) {
          // The session sees all of its own inserts so far.
          std::int64_t seen = -1;
          if (client::row_count(*res) == 1) std::memcpy(&seen, client::cell_data(client::next_row(*res), 0), 8);
          if (seen != n + 1) {
            ++failures;
            return;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto check = lite.login();
  ASSERT_TRUE(check);
  auto all = lite.must(*check, "select session, count(*), min(n), max(n) from t group by session order by session");
  ASSERT_EQ(client::row_count(*all), sessions);
  for (int s = 0; s < sessions; ++s) {
    client::Row row = client::next_row(*all);
    std::int32_t session = -1;  // an INTEGER column: 4 bytes
    std::memcpy(&session, client::cell_data(row, 0), 4);
    std::int64_t v[4];  // count, min and max are expressions: BIGINT
    for (int c = 1; c < 4; ++c) std::memcpy(&v[c], client::cell_data(row, c), 8);
    EXPECT_EQ(session, s);
    EXPECT_EQ(v[1], statements / 2);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], statements / 2 - 1);
  }
}

}  // namespace
