// vnlite's limits on what one session may take from the others: statements
// that never end, clients that leave in the middle of one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>
#include <string>
#include <thread>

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
    o.max_idle_seconds = 3;
    o.max_sessions = 3;
  });
  const std::int64_t start = platform::millis_now();
  std::vector<platform::Socket> watchers(3);
  for (platform::Socket& w : watchers) ASSERT_TRUE(open_watcher(lite, "alice", "alice-pw", w));
  const bool refused = lite.login() == nullptr;
  // The watchers hold every place, unless the logins were so slow (a
  // sanitizer's runtime) that the first watcher already reached its limit.
  if (platform::millis_now() - start < 3000) {
    EXPECT_TRUE(refused);
  }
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

// A plain login from a loopback address of the caller's choice; the status
// byte, or 0 when the server closed without one.
char login_from(const LiveVnlite& lite, const char* from, const std::string& user, const std::string& password) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(lite.port());
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  platform::Socket s(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
    return 0;
  const std::string text =
      "login database = SYSTEM user='" + user + "' password='" + password + "' auto_commit = 'on' version = '202'";
  char status = 0;
  if (!s.send_all(text.data(), text.size()) || !s.receive_exact(&status, 1)) return 0;
  return status;
}

// Password checks that failed, by the log: a line each, then the summary's count.
std::int64_t failed_checks(const std::vector<std::string>& log) {
  std::int64_t n = static_cast<std::int64_t>(count_lines(log, "login failed for user"));
  for (const std::string& line : log) {
    const std::size_t at = line.find("beyond the lines above: ");
    if (at != std::string::npos && line.find(" more failed", at) != std::string::npos)
      n += std::stoll(line.substr(at + 24));
  }
  return n;
}

TEST(VnliteLoginThrottle, ParallelGuessesFromOneAddressAreNoFasterThanOneGuesser) {
  LiveVnlite lite([](server::ServerOptions& o) {
    o.login_delay_first_ms = 200;
    o.login_delay_cap_ms = 800;
  });
  const std::int64_t start = platform::millis_now();
  std::vector<std::thread> guessers;
  for (int i = 0; i < 40; ++i)
    guessers.emplace_back(
        [&lite, i] { EXPECT_EQ(login_from(lite, "127.0.0.1", "alice", "guess" + std::to_string(i)), 'E'); });
  for (std::thread& t : guessers) t.join();
  const std::int64_t elapsed = platform::millis_now() - start;
  lite.stop_server();
  // One guesser in the same time: two free checks, then one after each wait.
  std::int64_t one_guesser = 2;
  for (std::int64_t t = 0, d = 200;; d = std::min<std::int64_t>(d * 2, 800), ++one_guesser) {
    if (t + d > elapsed) break;
    t += d;
  }
  const std::vector<std::string> log = lite.log();
  EXPECT_LE(failed_checks(log), one_guesser + 1) << elapsed << " ms";
  EXPECT_LE(log.size(), 7u);  // five lines, the summary, nothing per refusal
}

TEST(VnliteLoginThrottle, AFloodOfWrongPasswordsDelaysNeitherOtherNamesNorTheOwnerForLong) {
  LiveVnlite lite([](server::ServerOptions& o) {
    o.login_delay_first_ms = 250;
    o.login_delay_cap_ms = 1000;
  });
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flood;
  for (int i = 0; i < 4; ++i) {
    flood.emplace_back([&, i] {
      for (int n = 0; n < 2000 && flooding.load(); ++n)
        login_from(lite, "127.0.0.1", i % 2 == 0 ? "alice" : "nobody", "flood" + std::to_string(n));
    });
  }
  platform::sleep_millis(1500);  // the flood is well under way
  struct Case {
    const char* from;
    std::string user, password;
    std::int64_t at_most_ms;
  };
  const Case cases[] = {
      // Another name from the flooding address: no wait beyond a check or two.
      {"127.0.0.1", "bob", "bob-pw", 1000},
      // The name under attack, from elsewhere: at most the longest delay, and a little.
      {"127.0.0.2", "alice", "alice-pw", 1000 + 2000},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      const std::int64_t start = platform::millis_now();
      EXPECT_EQ(login_from(lite, c.from, c.user, c.password), 'K') << c.user << " from " << c.from;
      EXPECT_LE(platform::millis_now() - start, c.at_most_ms) << c.user << " from " << c.from;
    }
  }
  flooding = false;
  for (std::thread& t : flood) t.join();
}

}  // namespace
