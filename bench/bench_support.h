// bench/bench_support.h - what the C++ benchmarks against vnlite share: a
// temporary directory, vnlite serving a data directory on its own thread of
// this process, and the login to it as the admin user "bench".
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "client/connection.h"
#include "server/server.h"
#include "server/users.h"

namespace bench {

inline constexpr const char* bench_password = "bench-pw";

// The select benchmarks' table: 1,000,000 rows of integer, bigint, varchar(20),
// numeric(10,2) and timestamp.
inline constexpr const char* million_rows_sql =
    "create table big (i integer, b bigint, v varchar(20), n numeric(10,2), t timestamp);"
    "insert into big with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000000) "
    "select x, x * 1000003, 'name ' || x, (x % 100000) / 100.0, "
    "strftime('%Y-%m-%d %H:%M:%f', 1600000000 + x, 'unixepoch') from c;";

// A fresh directory under /tmp named from `prefix`, removed with everything in it.
struct TempDir {
  explicit TempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// vnlite on a free loopback port, serving `options.data_dir` (made if missing)
// with the user "bench" and `setup_sql` run on its SYSTEM database first.
// Stopped and joined when it goes.
class InProcessVnlite {
 public:
  InProcessVnlite(server::ServerOptions options, const std::string& setup_sql) {
    options.listen_port = 0;
    std::filesystem::create_directories(options.data_dir);
    (void)server::UserStore(options.data_dir).add_user("bench", bench_password, true);
    server_ = std::make_unique<server::Server>(options);
    if (platform::Status started = server_->start(); !started) {
      std::fprintf(stderr, "vnlite: %s\n", started.reason().c_str());
    }
    sqlite3* db = nullptr;
    sqlite3_open((options.data_dir + "/SYSTEM.db").c_str(), &db);
    sqlite3_exec(db, setup_sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    thread_ = std::thread([this] { server_->serve(); });
  }
  ~InProcessVnlite() {
    server_->stop();
    thread_.join();
  }
  InProcessVnlite(const InProcessVnlite&) = delete;
  InProcessVnlite& operator=(const InProcessVnlite&) = delete;

  std::uint16_t port() const { return server_->port(); }

  // A login to database SYSTEM as "bench" in the mode of that name.
  client::LoginRequest login(const std::string& mode_name = "NSSL") const {
    client::LoginRequest r;
    r.mode_name = mode_name;
    r.secure = client::is_secure_mode_name(mode_name);
    r.host = "127.0.0.1";
    r.port = port();
    r.database = "SYSTEM";
    r.user = "bench";
    r.password = bench_password;
    return r;
  }

 private:
  std::unique_ptr<server::Server> server_;
  std::thread thread_;
};

// The main of a benchmark program with a fixture: makes the Fixture, points
// `slot` at it while the registered benchmarks run, then has `report` print
// the figures that matter.
template <class Fixture, class Report>
int run_with_fixture(int argc, char** argv, Fixture*& slot, Report report) {
  benchmark::Initialize(&argc, argv);
  Fixture f;
  slot = &f;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report(f);
  slot = nullptr;
  return 0;
}

inline server::ServerOptions serving(const std::filesystem::path& data_dir) {
  server::ServerOptions options;
  options.data_dir = data_dir.string();
  return options;
}

}  // namespace bench
