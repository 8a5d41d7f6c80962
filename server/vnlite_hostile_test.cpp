// vnlite against clients that mean harm: logged-in users reaching for files
// and memory of the machine, and connections that try to wear the server down
// before or during their login. Each attack is refused or harmless, and the
// server goes on serving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/execute.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "server/users.h"
#include "tests/support/live_vnlite.h"

namespace {

using testing_support::LiveVnlite;

std::string message_of(const client::ResultSet& r) { return r.message ? r.message : ""; }

// The first cell of a one-row reply of an integer column.
std::int64_t first_integer(client::ResultSet& r) {
  client::Row row = client::next_row(r);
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

bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

platform::Socket connect_to(const LiveVnlite& lite) {
  return platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
}

std::string login_text(const std::string& user, const std::string& password) {
  return "login database = SYSTEM user='" + user + "' password='" + password +
         "' auto_commit = 'on' version = '202'";
}

// The status byte of a plain login, or 0 when the server closed without one.
char raw_login(const LiveVnlite& lite, const std::string& user, const std::string& password) {
  platform::Socket s = connect_to(lite);
  std::string text = login_text(user, password);
  if (!s.send_all(text.data(), text.size())) return 0;
  char status = 0;
  return s.receive_exact(&status, 1) ? status : 0;
}

std::size_t count_lines(const std::vector<std::string>& log, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(VnliteHostileSql, NothingOutsideTheSessionsOwnDatabaseIsReachable) {
  LiveVnlite lite;
  auto conn = lite.login("bob", "bob-pw");  // not an administrator; they fare no better
  ASSERT_TRUE(conn);
  lite.must(*conn, "create database other");
  lite.must(*conn, "create table t (a integer)");
  lite.must(*conn, "create view v_tok as select fts3_tokenizer('simple') as p");
  const std::string outside = lite.dir() + "/../vnlite_stolen_" + std::to_string(::getpid()) + ".db";
  struct Case {
    std::string statement;
    std::string refusal;  // a part of the error text
  };
  const Case cases[] = {
      // A code address of the server, and a fake one installed and then called.
      {"select hex(fts3_tokenizer('simple'))", "fts3_tokenizer() is not allowed"},
      {"select fts3_tokenizer('evil', x'4141414141414141')", "fts3_tokenizer() is not allowed"},
      {"create virtual table boom using fts3(x, tokenize=evil)", "unknown tokenizer: evil"},
      {"select * from v_tok", "fts3_tokenizer"},
      {"select load_extension('/lib/x86_64-linux-gnu/libc.so.6')", "load_extension() is not allowed"},
      // Files anywhere, and the other databases of the data directory.
      {"VACUUM INTO '" + outside + "'", "VACUUM INTO is not allowed"},
      {"vacuum main into '" + outside + "'", "VACUUM INTO is not allowed"},
      {"ATTACH DATABASE '" + lite.dir() + "/OTHER.db' AS d2", "ATTACH is not allowed"},
      {"attach '" + lite.dir() + "/users' as u", "ATTACH is not allowed"},
      {"ATTACH '" + outside + "' AS d3", "ATTACH is not allowed"},
      {"attach ':memory:' as m", "ATTACH is not allowed"},
      {"DETACH DATABASE temp", "DETACH is not allowed"},
      {"PRAGMA temp_store_directory = '/tmp'", "PRAGMA temp_store_directory is not allowed"},
      {"PRAGMA database_list", "PRAGMA database_list is not allowed"},
      {"select * from pragma_database_list", "PRAGMA database_list is not allowed"},
      // Settings that corrupt or take a file the other sessions share, or
      // change the whole server.
      {"PRAGMA writable_schema=ON", "PRAGMA writable_schema may only be read"},
      {"pragma main.journal_mode = off", "PRAGMA journal_mode may only be read"},
      {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA locking_mode may only be read"},
      {"PRAGMA schema_version=1", "PRAGMA schema_version may only be read"},
      {"PRAGMA hard_heap_limit=1", "PRAGMA hard_heap_limit may only be read"},
      {"PRAGMA trusted_schema=ON", "PRAGMA trusted_schema may only be read"},
      {"PRAGMA no_such_pragma=1", "PRAGMA no_such_pragma is not allowed"},
      // A refused statement inside a batch stops the batch there.
      {"insert into t values (1); attach 'x.db' as x; insert into t values (2)", "ATTACH is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    auto r = client::execute(*conn, c.statement, lite.out);
    ASSERT_TRUE(r) << "the session ended";
    EXPECT_EQ(r->ok, 0);
    EXPECT_NE(message_of(*r).find(c.refusal), std::string::npos) << message_of(*r);
    lite.must(*conn, "select 1");
  }
  EXPECT_FALSE(file_exists(outside));
  EXPECT_FALSE(file_exists(lite.dir() + "/x.db"));
  auto rows = lite.must(*conn, "select count(*) from t");
  EXPECT_EQ(first_integer(*rows), 1);

  // A pointer bound as a parameter gets no further than one in the text.
  client::StatementParams p = client::params_new("select fts3_tokenizer('evil2', ?)");
  ASSERT_TRUE(client::params_set(p, 0, "AAAAAAAA", 8, 0));
  auto bound = client::execute_with_params(*conn, p, lite.out);
  ASSERT_TRUE(bound);
  EXPECT_NE(message_of(*bound).find("fts3_tokenizer() is not allowed"), std::string::npos) << message_of(*bound);

  // Still serving: this session, and a new one.
  lite.must(*conn, "select count(*) from t");
  EXPECT_TRUE(lite.login());
}

TEST(VnliteHostileSql, HarmlessPragmasAndPlainVacuumStillWork) {
  LiveVnlite lite;
  auto conn = lite.login("bob", "bob-pw");
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (a integer, b text)");
  lite.must(*conn, "insert into t values (1, 'x')");
  for (const char* statement :
       {"PRAGMA table_info(t)", "select name from pragma_table_info('t')", "PRAGMA journal_mode",
        "PRAGMA writable_schema", "PRAGMA foreign_keys=OFF", "PRAGMA user_version=7", "PRAGMA integrity_check",
        "PRAGMA wal_checkpoint(PASSIVE)", "VACUUM", "create virtual table docs using fts4(body)",
        "insert into docs values ('full text search')", "select count(*) from docs where docs match 'text'"}) {
    SCOPED_TRACE(statement);
    lite.must(*conn, statement);
  }
  auto r = lite.must(*conn, "PRAGMA user_version");
  EXPECT_EQ(first_integer(*r), 7);
}

TEST(VnliteLoginLimits, TricklingLoginsHoldNoSessionPlaceAndEndAtTheDeadline) {
  LiveVnlite lite([](server::ServerOptions& o) {
    o.max_sessions = 2;
    o.login_timeout_ms = 1000;
  });
  // Two connections send their login a byte at a time, each byte well within
  // any per-read timeout, for as long as the server lets them.
  std::vector<std::int64_t> held_ms(2, -1);
  std::vector<std::thread> tricklers;
  for (int t = 0; t < 2; ++t) {
    tricklers.emplace_back([&, t] {
      platform::Socket s = connect_to(lite);
      const std::string text = "login database = SYSTEM user='" + std::string(400, 'x');
      const std::int64_t start = platform::millis_now();
      for (char c : text) {
        if (!s.send_all(&c, 1)) break;
        platform::sleep_millis(100);
      }
      char b;
      if (s.receive_some(&b, 1) <= 0) held_ms[static_cast<std::size_t>(t)] = platform::millis_now() - start;
    });
  }
  platform::sleep_millis(200);
  // The real users get in while the two trickle, and the session limit holds.
  auto a = lite.login();
  auto b = lite.login("bob", "bob-pw");
  EXPECT_TRUE(a && b);
  EXPECT_EQ(lite.login(), nullptr);
  for (std::thread& t : tricklers) t.join();
  for (std::int64_t held : held_ms) {
    EXPECT_GE(held, 0) << "the server never closed a trickling login";
    EXPECT_LT(held, 20000);  // the deadline is 1 s; 40 s of bytes were on offer
  }
  EXPECT_EQ(count_lines(lite.log(), "login from 127.0.0.1 not completed within 1 s"), 2u);
  if (a) lite.must(*a, "select 1");
}

TEST(VnliteLoginLimits, ConnectionsBeyondTheLoginPlacesAreClosedAtOnce) {
  LiveVnlite lite([](server::ServerOptions& o) {
    o.max_pending_logins = 2;
    o.login_timeout_ms = 1000;
  });
  platform::Socket silent1 = connect_to(lite), silent2 = connect_to(lite);
  ASSERT_TRUE(silent1.send_all("l", 1) && silent2.send_all("l", 1));
  platform::sleep_millis(200);  // both accepted and waiting for more
  platform::Socket third = connect_to(lite);
  char b;
  EXPECT_EQ(third.receive_some(&b, 1), 0);  // closed unread, while the two still wait
  EXPECT_EQ(count_lines(lite.log(), "login places are taken"), 1u);
  // Once the two have run out of time, logins go through again.
  EXPECT_EQ(silent1.receive_some(&b, 1), 0);
  EXPECT_EQ(silent2.receive_some(&b, 1), 0);
  platform::sleep_millis(100);
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "select 1");
}

// A sanitizer's shadow memory and quarantine grow the resident size on their
// own; the bound below speaks of the server's buffers, so it holds for plain
// builds only (the code path is the same in both).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(VnliteRequestLimits, AnnouncedLengthsTakeNoMemoryBeforeTheirBytes) {
  LiveVnlite lite;  // values up to 64 MiB, statements up to 4 MiB
  std::vector<platform::Socket> sessions;
  const long before = resident_kib();
  for (int i = 0; i < 3; ++i) {
    platform::Socket s = connect_to(lite);
    std::string text = login_text("bob", "bob-pw");
    char status = 0;
    ASSERT_TRUE(s.send_all(text.data(), text.size()) && s.receive_exact(&status, 1) && status == 'K');
    // "?", a 1-byte statement, its zero, one parameter (three 16-bit fields),
    // and a value of 64 MiB - 1 announced, of which nothing follows; then a
    // second session announces a 4 MiB statement and sends nothing of it.
    const std::string value = std::string("?\x00\x00\x00\x01" "1" "\x00" "\x00\x00\x00\x01" "\x00\x00\x00\x00\x00\x20"
                                          "\x03\xFF\xFF\xFF",
                                          21);
    const std::string statement("?\x00\x40\x00\x00", 5);
    const std::string& request = i == 2 ? statement : value;
    ASSERT_TRUE(s.send_all(request.data(), request.size()));
    sessions.push_back(std::move(s));
  }
  // The requests are read at once; a server that sized its buffers from them
  // would have grown by about 130 MiB within this time.
  long grown = 0;
  for (int i = 0; i < 20; ++i) {
    platform::sleep_millis(100);
    grown = std::max(grown, resident_kib() - before);
  }
  if (!sanitized_build) {
    EXPECT_LT(grown, 32 * 1024) << "KiB";
  }
  sessions.clear();
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "select 1");
}

TEST(VnliteLogins, AnUnknownUserCostsAsMuchAsAWrongPassword) {
  char pattern[] = "/tmp/vnlite_users_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  server::UserStore users(dir);
  platform::Status added = users.add_user("alice", "alice-pw", false);
  ASSERT_TRUE(added) << added.reason();
  auto fastest_ms = [&](const char* name) {
    std::int64_t best = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
      const std::int64_t start = platform::millis_now();
      EXPECT_FALSE(users.check_password(name, "wrong"));
      best = std::min(best, platform::millis_now() - start);
    }
    return best;
  };
  const std::int64_t known = fastest_ms("alice");
  const std::int64_t unknown = fastest_ms("mallory");
  // Both derive a key (tens of milliseconds); a lookup alone takes well under one.
  EXPECT_GE(unknown * 10, known) << "unknown " << unknown << " ms, known " << known << " ms";
  std::filesystem::remove_all(dir);
}

TEST(VnliteLogins, FailuresOfANameWaitLongerYetTheRightPasswordGetsIn) {
  LiveVnlite lite([](server::ServerOptions& o) {
    o.login_delay_first_ms = 1500;
    o.login_delay_cap_ms = 1500;
  });
  auto working = lite.login("bob", "bob-pw");
  ASSERT_TRUE(working);
  // Two failures are free; the third makes the next login of the name wait.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(raw_login(lite, "alice", "guess" + std::to_string(i)), 'E');
  // Three guesses at once: one takes the turn and waits for it, the others
  // would wait past the longest delay and are refused unchecked.
  std::atomic<int> done{0};
  std::vector<char> statuses(3);
  std::vector<std::thread> guessers;
  const std::int64_t start = platform::millis_now();
  for (int i = 0; i < 3; ++i) {
    guessers.emplace_back([&, i] {
      statuses[static_cast<std::size_t>(i)] = raw_login(lite, "alice", "parallel-guess");
      ++done;
    });
  }
  // Meanwhile the logged-in session is served as usual.
  for (int i = 0; i < 5; ++i) lite.must(*working, "select 1");
  EXPECT_LE(done.load(), 2) << "the session waited for the guesses";
  for (std::thread& t : guessers) t.join();
  EXPECT_GE(platform::millis_now() - start, 1000);  // the checked guess waited its turn (1.5 s)
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 'E'), 3);
  // The owner, from the same address, gets in once the wait is over.
  auto owner = lite.login();
  EXPECT_TRUE(owner);
  lite.stop_server();

  const std::vector<std::string> log = lite.log();
  EXPECT_EQ(count_lines(log, "login failed for user 'alice' from 127.0.0.1: wrong user name or password"), 4u);
  EXPECT_EQ(count_lines(log, "(3 in the last minute for this name from this address; its next login waits 1500 ms)"),
            1u);
  EXPECT_EQ(count_lines(log, "logins from 127.0.0.1 in the last minute, beyond the lines above: 2 refused unchecked"),
            1u);
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("guess"), std::string::npos) << line;
    EXPECT_EQ(line.find("-pw"), std::string::npos) << line;
  }
}

TEST(VnliteLogins, EachRefusedLoginIsOneLogLineWhateverTheNamesHold) {
  LiveVnlite lite;
  EXPECT_EQ(raw_login(lite, "evil\r\nvnlite: accepted admin", "x"), 'E');
  platform::Socket s = connect_to(lite);
  const std::string text =
      "login database = 'NO\nSUCH' user='bob' password='bob-pw' auto_commit = 'on' version = '202'";
  char status = 0;
  ASSERT_TRUE(s.send_all(text.data(), text.size()) && s.receive_exact(&status, 1));
  EXPECT_EQ(status, 'E');
  const std::vector<std::string> log = lite.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "login failed for user 'evil\\x0D\\x0Avnlite: accepted admin' from 127.0.0.1: wrong user name or "
            "password (1 in the last minute for this name from this address)");
  EXPECT_EQ(log[1], "login refused for user 'bob' from 127.0.0.1: database NO\\x0ASUCH does not exist");
}

}  // namespace
