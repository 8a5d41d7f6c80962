// Selecting 1,000,000 rows through vnlite into the client library in plain,
// TLS and NTLS mode, one after the other in the same run on the same data.
//
//   build-x/tls_bench
//
// The server runs in this process on its own thread; the PKI comes from
// scripts/make-test-pki.sh, made fresh in a temporary directory that is also
// the working directory (the console reads ssl/ and gmssl/ relative to it).
// The figures that matter are the ratios of the secure modes' best wall times
// to plain mode's, printed at the end (target: at most 1.3x).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "client/execute.h"
#include "ntls/record.h"

namespace {

namespace fs = std::filesystem;
constexpr int row_total = 1000000;

// The test PKI, made in the temporary directory before the server reads it.
const fs::path& with_pki(const fs::path& dir) {
  const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "scripts" / "make-test-pki.sh";
  if (std::system((script.string() + " " + dir.string()).c_str()) != 0) std::fprintf(stderr, "no PKI\n");
  return dir;
}

server::ServerOptions secure_options(const fs::path& dir) {
  server::ServerOptions options = bench::serving(dir / "data");
  options.tls_dir = (dir / "ssl").string();
  options.ntls_dir = (dir / "gmssl").string();
  return options;
}

struct Fixture {
  bench::TempDir dir{"tls_bench"};
  bench::InProcessVnlite server{secure_options(with_pki(dir.path)), bench::million_rows_sql};
  fs::path old_cwd = fs::current_path();
  std::map<std::string, double> best;

  Fixture() { fs::current_path(dir.path); }
  ~Fixture() { fs::current_path(old_cwd); }
};

Fixture* fixture = nullptr;

// CPU seconds of the whole process: client and server threads together.
double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void select_million_rows(benchmark::State& state, const char* mode) {
  client::SilentNotices out;
  auto conn = client::connect_and_login(fixture->server.login(mode), out).value_or(nullptr);
  if (!conn) {
    state.SkipWithError("login failed");
    return;
  }
  double& best = fixture->best.try_emplace(mode, 1e9).first->second;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = client::execute(*conn, "select * from big", out);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result || result->row_count != row_total) {
      state.SkipWithError("wrong result");
      return;
    }
    best = std::min(best, took);
    state.SetIterationTime(took);
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(row_total) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["cpu_s_per_select"] = (process_cpu_seconds() - cpu_start) / static_cast<double>(state.iterations());
}

void BM_SelectPlain(benchmark::State& state) { select_million_rows(state, "NSSL"); }
void BM_SelectTls(benchmark::State& state) { select_million_rows(state, "TLS"); }
void BM_SelectNtls(benchmark::State& state) { select_million_rows(state, "gmssl"); }

// One direction's record protection alone, 16 KiB records, to tell cipher cost
// from transport cost.
void BM_RecordSeal(benchmark::State& state) {
  const std::uint16_t suite = static_cast<std::uint16_t>(state.range(0));
  const ntls::Bytes master(48, 7), client_random(32, 1), server_random(32, 2);
  auto keys = ntls::derive_key_block(suite, master, client_random, server_random);
  auto sender = ntls::make_record_cipher(suite, keys->client_write);
  const ntls::Bytes plain(ntls::max_plaintext, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(sender->seal(23, plain));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_RecordSeal)->Arg(ntls::ecc_sm4_gcm_sm3)->Arg(ntls::ecc_sm4_cbc_sm3);

BENCHMARK(BM_SelectPlain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectTls)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectNtls)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_fixture(argc, argv, fixture, [](const Fixture& f) {
    auto plain = f.best.find("NSSL");
    if (plain == f.best.end()) return;
    for (const char* mode : {"TLS", "gmssl"}) {
      auto it = f.best.find(mode);
      if (it == f.best.end()) continue;
      std::printf("select of %d rows: %s best %.3f s, plain best %.3f s, ratio %.2fx (target <= 1.3x)\n", row_total,
                  mode, it->second, plain->second, it->second / plain->second);
    }
  });
}
