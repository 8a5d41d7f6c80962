// Selecting 1,000,000 rows through vnlite into the client library, next to
// the sqlite3 shell printing the same file in list mode to /dev/null.
//
// The server runs in this process on its own thread (it reads SQLite and
// encodes rows while the client decodes them on the other core); the shell is
// a child process. Both read the same database file in the same run, and the
// figure that matters is the ratio of their wall times, printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "client/execute.h"

namespace {

constexpr int row_total = 1000000;

struct Fixture {
  bench::TempDir dir{"vnlite_bench"};
  bench::InProcessVnlite server{bench::serving(dir.path), bench::million_rows_sql};
  double best_vnlite = 1e9;
  double best_sqlite3 = 1e9;
};

Fixture* fixture = nullptr;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VnliteSelectMillionRows(benchmark::State& state) {
  client::SilentNotices out;
  auto conn = client::connect_and_login(fixture->server.login(), out).value_or(nullptr);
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
  std::string command = "sqlite3 -list '" + fixture->dir.path.string() + "/SYSTEM.db' 'select * from big' > /dev/null";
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
  return bench::run_with_fixture(argc, argv, fixture, [](const Fixture& f) {
    if (f.best_vnlite < 1e9 && f.best_sqlite3 < 1e9)
      std::printf(
          "vnlite select of %d rows: best %.3f s, sqlite3 list mode: best %.3f s, ratio %.2fx (target <= 1.0x)\n",
          row_total, f.best_vnlite, f.best_sqlite3, f.best_vnlite / f.best_sqlite3);
  });
}
