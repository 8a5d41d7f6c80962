// Tab completion against a database of 5,000 tables (six columns each), through
// the console's own path: the catalogue read on its connection to an
// in-process vnlite, the name cache, and the completion logic. The first Tab
// reads the names; every later one answers from the cache, which is the figure
// that matters (target: under 50 ms).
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
#include "console/line_editing.h"
#include "server/server.h"
#include "server/users.h"

namespace {

constexpr int table_total = 5000;

struct Fixture {
  std::string dir;
  std::unique_ptr<server::Server> server;
  std::thread thread;
  platform::NullTerminal terminal;
  std::unique_ptr<present::ConsoleState> state;
  std::unique_ptr<console::LineEditing> editing;
  double first_tab_ms = 0;
  double worst_cached_ms = 0;

  Fixture() {
    char pattern[] = "/tmp/vnlite_completion_XXXXXX";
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
    std::string ddl = "begin;";
    for (int i = 0; i < table_total; ++i) {
      char one[200];
      std::snprintf(one, sizeof one,
                    "create table t_%04d (id integer, code varchar(20), amount numeric(10,2), created timestamp, "
                    "note clob, owner_%d integer);",
                    i, i);
      ddl += one;
    }
    ddl += "commit;";
    sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    thread = std::thread([this] { server->serve(); });

    state = std::make_unique<present::ConsoleState>(terminal);
    client::LoginRequest r;
    r.host = "127.0.0.1";
    r.port = server->port();
    r.database = "SYSTEM";
    r.user = "bench";
    r.password = "bench-pw";
    state->conn = client::connect_and_login(r, state->out);
    state->login.database = "SYSTEM";
    editing = std::make_unique<console::LineEditing>(*state);
  }
  ~Fixture() {
    editing.reset();
    state.reset();
    server->stop();
    thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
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
  if (!f.state->conn) {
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
