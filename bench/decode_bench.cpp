// Decoding a large row reply from a loopback socket, next to the raw loopback
// throughput of the same bytes measured in the same run.
//
// The reply: 1,000,000 rows of INTEGER, BIGINT, CHAR(20), NUMERIC and DATETIME.
// A sender thread writes it as fast as the socket takes it; the raw benchmark
// only receives the bytes, the decode benchmark turns them into a ResultSet.
// At the end the decode throughput is printed as a share of the raw one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "client/connection.h"
#include "client/execute.h"
#include "client/memory_link.h"
#include "client/result_set.h"
#include "client/type_codes.h"
#include "platform/byte_pipe.h"
#include "platform/socket.h"

namespace {

constexpr int reply_rows = 1000000;

void put32(std::string& s, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  s += static_cast<char>(u >> 24);
  s += static_cast<char>(u >> 16);
  s += static_cast<char>(u >> 8);
  s += static_cast<char>(u);
}

void put64(std::string& s, std::int64_t v) {
  put32(s, static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32));
  put32(s, static_cast<std::int32_t>(v));
}

void put_text(std::string& s, const std::string& text) {
  put32(s, static_cast<std::int32_t>(text.size()));
  s += text;
}

void put_column(std::string& s, const char* name, std::int32_t type, std::int32_t size) {
  put_text(s, name);
  put32(s, type);
  put32(s, size);
  put32(s, 0);
}

const std::string& reply() {
  static const std::string bytes = [] {
    std::string s = "A";
    put32(s, 5);
    put_column(s, "T.I", client::tc_integer, 0);
    put_column(s, "T.B", client::tc_bigint, 0);
    put_column(s, "T.C", client::tc_char, 20);
    put_column(s, "T.N", client::tc_numeric, (12 << 16) | 2);
    put_column(s, "T.D", client::tc_datetime, 0);
    char text[32];
    for (int i = 0; i < reply_rows; ++i) {
      s += 'R';
      put32(s, 4);
      put32(s, i);
      put32(s, 8);
      put64(s, std::int64_t{i} * 1000003);
      std::snprintf(text, sizeof text, "name %015d", i);
      put_text(s, text);
      std::snprintf(text, sizeof text, "%d.%02d", i, i % 100);
      put_text(s, text);
      put32(s, 8);
      put64(s, 1700000000000 + i);
    }
    s += 'K';
    return s;
  }();
  return bytes;
}

// A listener whose accepted connections each get the whole reply once.
class Sender {
 public:
  Sender() : listener_(platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0)) {}
  std::uint16_t port() const { return platform::local_port(listener_); }
  // Starts the sender for the next connection.
  std::thread serve_one() {
    return std::thread([this] {
      platform::Socket s = platform::tcp_accept(listener_);
      s.send_all(reply().data(), reply().size());
    });
  }

 private:
  platform::Socket listener_;
};

void BM_RawLoopback(benchmark::State& state) {
  Sender sender;
  const std::uint32_t loopback = *platform::parse_ipv4("127.0.0.1");
  std::string buffer(65536, '\0');
  for (auto _ : state) {
    std::thread t = sender.serve_one();
    platform::Socket s = platform::tcp_connect(loopback, sender.port());
    std::size_t total = 0;
    while (total < reply().size()) {
      const long got = s.receive_some(buffer.data(), buffer.size());
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    t.join();
    if (total != reply().size()) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
  state.SetItemsProcessed(state.iterations() * reply_rows);
}

void BM_DecodeLoopback(benchmark::State& state) {
  Sender sender;
  const std::uint32_t loopback = *platform::parse_ipv4("127.0.0.1");
  client::SilentNotices out;
  for (auto _ : state) {
    std::thread t = sender.serve_one();
    auto conn = client::connection_over(platform::make_socket_pipe(platform::tcp_connect(loopback, sender.port())));
    auto result = client::read_reply(*conn, out);
    t.join();
    if (!result || result->row_count != reply_rows) state.SkipWithError("decode failed");
    result.reset();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
  state.SetItemsProcessed(state.iterations() * reply_rows);
}

// The decoder alone, from memory: where the time goes when the socket is not it.
void BM_DecodeMemory(benchmark::State& state) {
  client::SilentNotices out;
  for (auto _ : state) {
    state.PauseTiming();  // copying the reply into the link is not decoding
    auto conn = client::connection_over(std::make_unique<client::MemoryLink>(reply()));
    state.ResumeTiming();
    auto result = client::read_reply(*conn, out);
    if (!result || result->row_count != reply_rows) state.SkipWithError("decode failed");
    result.reset();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
  state.SetItemsProcessed(state.iterations() * reply_rows);
}

BENCHMARK(BM_RawLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the console report and remembers each benchmark's bytes per second.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.real_accumulated_time <= 0) continue;
      rates[run.run_name.function_name] =
          static_cast<double>(run.iterations) * static_cast<double>(reply().size()) / run.real_accumulated_time;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("reply: %d rows, %.1f MB\n", reply_rows, static_cast<double>(reply().size()) / 1e6);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto raw = reporter.rates.find("BM_RawLoopback");
  const auto decode = reporter.rates.find("BM_DecodeLoopback");
  if (raw != reporter.rates.end() && decode != reporter.rates.end()) {
    std::printf("raw loopback %.0f MB/s; decode %.0f MB/s, %.0f rows/s; decode / raw = %.2f\n", raw->second / 1e6,
                decode->second / 1e6, decode->second / static_cast<double>(reply().size()) * reply_rows,
                decode->second / raw->second);
  }
  benchmark::Shutdown();
  return 0;
}
