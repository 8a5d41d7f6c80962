// Table printing alone: a million-row, five-column reply built in memory and
// printed by print_table to a terminal that discards the bytes, as the table
// and in the row formats for other programs, next to the same texts made with
// snprintf (the generic formatting the table avoids).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/result_set.h"
#include "client/type_codes.h"
#include "platform/terminal.h"
#include "session/console_state.h"
#include "present/format.h"
#include "present/table.h"

namespace {

using platform::NullTerminal;

constexpr int row_total = 1000000;

// id INTEGER, name CHAR, amount DOUBLE, total BIGINT, note CHAR: the rows of the end-to-end benchmark.
struct Reply {
  Reply() {
    const char* names[] = {"BIG.ID", "BIG.NAME", "BIG.AMOUNT", "BIG.TOTAL", "BIG.NOTE"};
    const std::int32_t types[] = {client::tc_integer, client::tc_char, client::tc_double, client::tc_bigint,
                                  client::tc_char};
    for (int i = 0; i < 5; ++i) columns.push_back({names[i], types[i], 20, 0});
    cells.resize(static_cast<std::size_t>(row_total) * 5);
    values.reserve(static_cast<std::size_t>(row_total) * 64);
    for (int r = 1; r <= row_total; ++r) {
      client::Cell* row = &cells[static_cast<std::size_t>(r - 1) * 5];
      auto add = [&](int c, const void* bytes, std::size_t n) {
        std::size_t at = values.size();
        values.append(static_cast<const char*>(bytes), n);
        values.push_back('\0');
        row[c].length = static_cast<std::int64_t>(n);
        offsets.push_back(at);
      };
      std::int32_t id = r;
      std::string name = "name" + std::to_string(r);
      double amount = r * 1.25;
      std::int64_t total = static_cast<std::int64_t>(r) * 1000003;
      std::string note = "note number " + std::to_string(r % 977);
      add(0, &id, 4);
      add(1, name.data(), name.size());
      add(2, &amount, 8);
      add(3, &total, 8);
      add(4, note.data(), note.size());
    }
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i].data = values.data() + offsets[i];
  }
  std::unique_ptr<client::ResultSet> result() {
    auto r = std::make_unique<client::ResultSet>();
    r->reply_kind = client::ReplyKind::rows;
    r->column_count = 5;
    r->columns = columns.data();
    for (int i = 0; i < row_total; ++i) r->append_row(&cells[static_cast<std::size_t>(i) * 5]);
    return r;
  }
  std::vector<client::ColumnInfo> columns;
  std::vector<client::Cell> cells;
  std::vector<std::size_t> offsets;
  std::string values;
};

Reply& reply() {
  static Reply r;
  return r;
}

// The argument is the row format: 0 the table, 1 csv, 2 tsv, 3 JSON lines.
void BM_print_table(benchmark::State& s) {
  NullTerminal terminal;
  session::ConsoleState state(terminal);
  state.settings.b_pause = false;
  state.row_format = static_cast<present::RowFormat>(s.range(0));
  std::unique_ptr<client::ResultSet> result = reply().result();
  for (auto _ : s) {
    present::print_table(state, *result);
  }
  s.counters["rows/s"] = benchmark::Counter(static_cast<double>(row_total) * static_cast<double>(s.iterations()),
                                            benchmark::Counter::kIsRate);
  s.counters["bytes"] = static_cast<double>(terminal.written) / static_cast<double>(s.iterations());
}
BENCHMARK(BM_print_table)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same rows with snprintf per cell into a reused buffer, for comparison.
void BM_snprintf_rows(benchmark::State& s) {
  Reply& r = reply();
  std::string out;
  out.reserve(1 << 17);
  char buf[64];
  std::size_t written = 0;
  for (auto _ : s) {
    for (int i = 0; i < row_total; ++i) {
      const client::Cell* c = &r.cells[static_cast<std::size_t>(i) * 5];
      std::int32_t id;
      double amount;
      std::int64_t total;
      std::memcpy(&id, c[0].data, 4);
      std::memcpy(&amount, c[2].data, 8);
      std::memcpy(&total, c[3].data, 8);
      int n = std::snprintf(buf, sizeof buf, "%d |", id);
      out.append(buf, static_cast<std::size_t>(n));
      n = std::snprintf(buf, sizeof buf, " %s|", c[1].data);
      out.append(buf, static_cast<std::size_t>(n));
      n = std::snprintf(buf, sizeof buf, " %e |", amount);
      out.append(buf, static_cast<std::size_t>(n));
      n = std::snprintf(buf, sizeof buf, " %lld |", static_cast<long long>(total));
      out.append(buf, static_cast<std::size_t>(n));
      n = std::snprintf(buf, sizeof buf, " %s|\r\n", c[4].data);
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > 65536) {
        written += out.size();
        out.clear();
      }
    }
    benchmark::DoNotOptimize(written);
  }
  s.counters["rows/s"] = benchmark::Counter(static_cast<double>(row_total) * static_cast<double>(s.iterations()),
                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_snprintf_rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
