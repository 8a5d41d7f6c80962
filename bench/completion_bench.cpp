// Tab completion against a database of 5,000 tables (six columns each), through
// the console's own path: the catalogue read on its connection to an
// in-process vnlite, the name cache, and the completion logic. The first Tab
// reads the names; every later one answers from the cache, which is the figure
// that matters (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "console/line_editing.h"

namespace {

constexpr int table_total = 5000;

// 5,000 tables of six columns, one column name of each its own.
std::string catalogue_sql() {
  std::string ddl = "begin;";
  for (int i = 0; i < table_total; ++i) {
    char one[200];
    std::snprintf(one, sizeof one,
                  "create table t_%04d (id integer, code varchar(20), amount numeric(10,2), created timestamp, "
                  "note clob, owner_%d integer);",
                  i, i);
    ddl += one;
  }
  return ddl + "commit;";
}

struct Fixture {
  bench::TempDir dir{"vnlite_completion"};
  bench::InProcessVnlite server{bench::serving(dir.path), catalogue_sql()};
  platform::NullTerminal terminal;
  session::ConsoleState state{terminal};
  std::unique_ptr<console::LineEditing> editing;
  double first_tab_ms = 0;
  double worst_cached_ms = 0;

  Fixture() {
    state.conn = client::connect_and_login(server.login(), state.notices).value_or(nullptr);
    state.login.database = "SYSTEM";
    editing = std::make_unique<console::LineEditing>(state);
  }
};

Fixture* fixture = nullptr;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One Tab: the text before and after the cursor, and how many matches it must give.
void tab(benchmark::State& state, std::string_view before, std::string_view after, std::size_t want) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    platform::Completions c = fixture->editing->complete(before, after);
    double took = ms_since(start);
    if (c.matches.size() != want) {
      state.SkipWithError(("got " + std::to_string(c.matches.size()) + " matches").c_str());
      return;
    }
    fixture->worst_cached_ms = std::max(fixture->worst_cached_ms, took);
    state.SetIterationTime(took / 1000);
  }
}

// Every table after FROM: the list a double Tab would show.
void BM_AllTablesFromCache(benchmark::State& s) { tab(s, "select * from ", "", table_total); }
// The tables t_4000 to t_4999.
void BM_TablePrefixFromCache(benchmark::State& s) { tab(s, "select * from t_4", "", 1000); }
// One table's columns, its name among 5,000.
void BM_ColumnsFromCache(benchmark::State& s) { tab(s, "select * from t_4242 where own", "", 1); }

BENCHMARK(BM_AllTablesFromCache)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TablePrefixFromCache)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnsFromCache)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture f;
  fixture = &f;
  if (!f.state.conn) {
    std::fprintf(stderr, "login failed\n");
    return 1;
  }
  // The first Tab reads the 5,000 names (and then one table's columns).
  auto start = std::chrono::steady_clock::now();
  f.editing->complete("select * from t_4242 where own", "");
  f.first_tab_ms = ms_since(start);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("completion over %d tables: first Tab (reads the catalogue) %.1f ms, slowest Tab from the cache %.2f ms "
              "(target < 50 ms)\n",
              table_total, f.first_tab_ms, f.worst_cached_ms);
  fixture = nullptr;
  return 0;
}
