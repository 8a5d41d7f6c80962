// Selecting 1,000,000 rows through vnlite into the client library, next to
// the sqlite3 shell printing the same file in list mode to /dev/null.
//
// The server runs in this process on its own thread (it reads SQLite and
// encodes rows while the client decodes them on the other core); the shell is
// a child process. Both read the same database file in the same run, and the
// figure that matters is the ratio of their wall times, printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "client/connection.h"
#include "client/execute.h"
#include "server/server.h"
#include "server/users.h"

namespace {

constexpr int row_total = 1000000;

class NullTerminal final : public platform::Terminal {
 public:
  int read_char() override { return -1; }
  int read_key() override { return -1; }
  void drop_line_rest() override {}
  void write(std::string_view) override {}
  void clear_screen() override {}
  int run_shell(const std::string&) override { return -1; }
  bool interactive() const override { return false; }
};

struct Fixture {
  std::string dir;
  std::unique_ptr<server::Server> server;
  std::thread thread;
  double best_vnlite = 1e9;
  double best_sqlite3 = 1e9;

  Fixture() {
    char pattern[] = "/tmp/vnlite_bench_XXXXXX";
    dir = ::mkdtemp(pattern);
    server::ServerOptions options;
    options.data_dir = dir;
    options.listen_port = 0;
    std::string error;
    server::UserStore(dir).add_user("bench", "bench-pw", true, error);
    server = std::make_unique<server::Server>(options);
    if (!server->start(error)) std::fprintf(stderr, "vnlite: %s\n", error.c_str());
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/SYSTEM.db").c_str(), &db);
    sqlite3_exec(db,
                 "create table big (i integer, b bigint, v varchar(20), n numeric(10,2), t timestamp);"
                 "insert into big with recursive c(x) as (select 1 union all select x + 1 from c where x < 1000000) "
                 "select x, x * 1000003, 'name ' || x, (x % 100000) / 100.0, "
                 "strftime('%Y-%m-%d %H:%M:%f', 1600000000 + x, 'unixepoch') from c;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    thread = std::thread([this] { server->serve(); });
  }
  ~Fixture() {
    server->stop();
    thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Fixture* fixture = nullptr;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VnliteSelectMillionRows(benchmark::State& state) {
  NullTerminal terminal;
  platform::Out out(terminal);
  client::LoginRequest r;
  r.host = "127.0.0.1";
  r.port = fixture->server->port();
  r.database = "SYSTEM";
  r.user = "bench";
  r.password = "bench-pw";
  auto conn = client::connect_and_login(r, out);
  if (!conn) {
    state.SkipWithError("login failed");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = client::execute(*conn, "select * from big", out);
    double took = seconds_since(start);
    if (!result || result->row_count != row_total) {
      state.SkipWithError("wrong result");
      return;
    }
    fixture->best_vnlite = std::min(fixture->best_vnlite, took);
    state.SetIterationTime(took);
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(row_total) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
}

void BM_Sqlite3ShellListMode(benchmark::State& state) {
  std::string command = "sqlite3 -list '" + fixture->dir + "/SYSTEM.db' 'select * from big' > /dev/null";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double took = seconds_since(start);
    if (rc != 0) {
      state.SkipWithError("sqlite3 failed");
      return;
    }
    fixture->best_sqlite3 = std::min(fixture->best_sqlite3, took);
    state.SetIterationTime(took);
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(row_total) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
}

BENCHMARK(BM_VnliteSelectMillionRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3ShellListMode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture f;
  fixture = &f;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (f.best_vnlite < 1e9 && f.best_sqlite3 < 1e9)
    std::printf("vnlite select of %d rows: best %.3f s, sqlite3 list mode: best %.3f s, ratio %.2fx (target <= 1.0x)\n",
                row_total, f.best_vnlite, f.best_sqlite3, f.best_vnlite / f.best_sqlite3);
  fixture = nullptr;
  return 0;
}
