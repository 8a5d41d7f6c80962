#include "client/execute.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/type_codes.h"

namespace client {

namespace {

// A value this long is read piece by piece into storage that grows with what
// has arrived, so a length field alone (up to 2 GiB) costs nothing.
constexpr std::size_t first_piece = 256 * 1024;

// Counts in replies are the server's; a hostile one must not make them
// overflow into undefined behaviour, so they wrap.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::size_t read_length(Connection& conn) {
  const std::int32_t n = conn_read_int32(conn);
  if (n < 0) throw TransportError{};
  return static_cast<std::size_t>(n);
}

// n bytes from the wire into the pool, with a zero byte behind them.
char* read_counted(Connection& conn, ResultPool& pool, std::size_t n) {
  if (n + 1 < ResultPool::dedicated_from) {
    char* at = pool.allocate(n + 1);
    conn_read_exact(conn, at, n);
    at[n] = '\0';
    return at;
  }
  std::size_t capacity = std::min(n + 1, first_piece);
  std::unique_ptr<char[]> value(new char[capacity]);
  std::size_t have = 0;
  while (have < n) {
    if (have == capacity) {
      const std::size_t grown = std::min(n + 1, capacity * 2);
      std::unique_ptr<char[]> bigger(new char[grown]);
      std::memcpy(bigger.get(), value.get(), have);
      value = std::move(bigger);
      capacity = grown;
    }
    const std::size_t piece = std::min(n - have, capacity - have);
    conn_read_exact(conn, value.get() + have, piece);
    have += piece;
  }
  if (capacity == n) {  // only when the first piece was exactly n: no room for the zero
    std::unique_ptr<char[]> bigger(new char[n + 1]);
    std::memcpy(bigger.get(), value.get(), n);
    value = std::move(bigger);
  }
  value[n] = '\0';
  return pool.adopt(std::move(value));
}

// Reads and drops n bytes without keeping them anywhere.
void skip_bytes(Connection& conn, std::size_t n, bool raw) {
  char scratch[4096];
  while (n > 0) {
    const std::size_t piece = std::min(n, sizeof scratch);
    if (raw) {
      conn_read_raw(conn, scratch, piece);
    } else {
      conn_read_exact(conn, scratch, piece);
    }
    n -= piece;
  }
}

// A row of a nested result: nobody looks at it, so its values are not stored.
void skip_row(Connection& conn, std::int32_t columns) {
  for (std::int32_t i = 0; i < columns; ++i) skip_bytes(conn, read_length(conn), false);
}

void append_int16(Connection& conn, std::uint16_t v) {
  const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  conn_append(conn, b, 2);
}

void append_int32(Connection& conn, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  conn_append(conn, b, 4);
}

// "?", the text's length, the text and its zero byte; the part both requests share.
void append_statement(Connection& conn, std::string_view text) {
  conn_append(conn, "?", 1);
  append_int32(conn, static_cast<std::int32_t>(text.size()));
  conn_append(conn, text.data(), text.size());
  conn_append(conn, "", 1);
}

bool fits_request(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

StatementParams params_new(std::string_view text) {
  StatementParams params;
  params.text = std::string(text);
  params.params.resize(max_params);
  return params;
}

bool params_set(StatementParams& params, int index, const void* bytes, std::int32_t length, std::int32_t kind) {
  if (index < 0 || index >= max_params || length < 0) return false;
  if (bytes == nullptr && length > 0) return false;
  if (params.params.size() < static_cast<std::size_t>(max_params)) params.params.resize(max_params);
  StatementParam& slot = params.params[static_cast<std::size_t>(index)];
  if (length == 0) {
    slot.bytes.assign(1, '\0');
    slot.length = 1;
  } else {
    slot.bytes.assign(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
    slot.length = length;
  }
  slot.kind = kind;
  params.count = std::max(params.count, index + 1);
  return true;
}

const char* read_text(Connection& conn, ResultSet& result) {
  return read_counted(conn, result.result_pool, read_length(conn));
}

void read_columns(Connection& conn, ResultSet& result) {
  const std::int32_t count = conn_read_int32(conn);
  if (count < 0) throw TransportError{};
  // Descriptors are gathered as they arrive: the count alone must not decide
  // how much is allocated.
  std::vector<ColumnInfo> columns;
  for (std::int32_t i = 0; i < count; ++i) {
    ColumnInfo column;
    column.name = read_text(conn, result);
    column.type = conn_read_int32(conn);
    column.size = conn_read_int32(conn);
    column.flags = conn_read_int32(conn);
    columns.push_back(column);
  }
  auto* stored = reinterpret_cast<ColumnInfo*>(result.result_pool.allocate_aligned(sizeof(ColumnInfo) * columns.size()));
  std::copy(columns.begin(), columns.end(), stored);
  result.columns = stored;
  result.column_count = count;
}

namespace {

// Per column: the width at which a value is converted to host order, 0 when
// values of the column are kept as received.
std::vector<int> conversion_widths(const ResultSet& result) {
  std::vector<int> widths(static_cast<std::size_t>(result.column_count));
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const int width = fixed_width(result.columns[i].type);
    widths[i] = width > 1 ? width : 0;
  }
  return widths;
}

std::uint32_t load_be32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

// to_host_order for a value of its type's width, with the plain one-field
// swaps done here: they are most of the cells of a large result. Every code
// 4 or 8 bytes wide is one big-endian field.
inline void convert(std::int32_t type, char* value, std::uint32_t width) {
  if (width == 4) {
    std::uint32_t v;
    std::memcpy(&v, value, 4);
    v = __builtin_bswap32(v);
    std::memcpy(value, &v, 4);
  } else if (width == 8) {
    std::uint64_t v;
    std::memcpy(&v, value, 8);
    v = __builtin_bswap64(v);
    std::memcpy(value, &v, 8);
  } else {
    to_host_order(type, value, width);
  }
}

Row read_row_with(Connection& conn, ResultSet& result, const std::vector<int>& widths) {
  const auto columns = static_cast<std::size_t>(result.column_count);
  // A row of no columns still needs an address of its own: a null row is how
  // next_row says there are no more.
  static const Cell no_cells[1];
  if (columns == 0) return no_cells;
  auto* cells = reinterpret_cast<Cell*>(result.result_pool.allocate_aligned(sizeof(Cell) * columns));
  std::size_t i = 0;
  while (i < columns) {
    // Cells whose bytes have all arrived are taken straight from the receive
    // buffer; the first one that has not goes the long way.
    const std::string_view window = conn_window(conn);
    std::size_t used = 0;
    for (; i < columns; ++i) {
      if (window.size() - used < 4) break;
      const std::uint32_t n = load_be32(window.data() + used);
      if (n > 0x7fffffff || window.size() - used - 4 < n) break;
      Cell& cell = cells[i];
      cell.length = n;
      if (n == 0) {
        cell.data = "";
      } else {
        char* value = result.result_pool.allocate(n + 1);
        std::memcpy(value, window.data() + used + 4, n);
        value[n] = '\0';
        if (static_cast<std::uint32_t>(widths[i]) == n) convert(result.columns[i].type, value, n);
        cell.data = value;
      }
      used += 4 + n;
    }
    conn_consume(conn, used);
    if (i == columns) break;
    const std::size_t n = read_length(conn);
    Cell& cell = cells[i];
    cell.length = static_cast<std::int64_t>(n);
    if (n == 0) {
      cell.data = "";
    } else {
      char* value = read_counted(conn, result.result_pool, n);
      to_host_order(result.columns[i].type, value, cell.length);
      cell.data = value;
    }
    ++i;
  }
  return cells;
}

}  // namespace

Row read_row(Connection& conn, ResultSet& result) { return read_row_with(conn, result, conversion_widths(result)); }

void read_rows(ResultSet& result, platform::Out& out) {
  Connection& conn = *result.connection;
  const std::vector<int> widths = conversion_widths(result);
  std::int32_t rows_this_call = 0;
  try {
    int marker = conn_read_byte(conn);
    for (;;) {
      switch (marker) {
        case 'R':
          result.append_row(read_row_with(conn, result, widths));
          ++rows_this_call;
          break;
        case 'A': {
          // A nested result inside the row stream is read and dropped. Its
          // rows end at the first other marker, which this loop then handles.
          ResultSet scratch;
          read_columns(conn, scratch);
          marker = conn_read_byte(conn);
          while (marker == 'R') {
            skip_row(conn, scratch.column_count);
            if (rows_this_call % 20000 == 0) {
              conn_append(conn, ".", 1);
              conn_flush(conn);
            }
            marker = conn_read_byte(conn);
          }
          continue;
        }
        case 'W':
        case 'E':
        case 'F':
          result.ok = 0;
          result.message = read_text(conn, result);
          result.message_kind = marker == 'W' ? 1 : marker == 'E' ? 2 : 3;
          break;
        case 'M':
          out.printf("%s\r\n", read_text(conn, result));
          break;
        case 'K':
          result.complete = 1;
          return;
        case '$': {
          // Its four bytes are not used and travel outside the cipher.
          char unused[4];
          conn_read_raw(conn, unused, 4);
          result.complete = 1;
          return;
        }
        default:
          break;
      }
      marker = conn_read_byte(conn);
    }
  } catch (const TransportError&) {
    // The rows read so far stay; the connection cannot be trusted any more.
    conn_invalidate(conn);
    result.complete = 1;
  }
}

std::unique_ptr<ResultSet> read_reply(Connection& conn, platform::Out& out) {
  auto result = std::make_unique<ResultSet>();
  result->connection = &conn;
  for (;;) {
    const int marker = conn_read_byte(conn);
    switch (marker) {
      case 'A':
        result->ok = 1;
        result->reply_kind = 2;
        read_columns(conn, *result);
        result->cursor = -1;
        read_rows(*result, out);
        return result;
      case 'K':
        result->complete = 1;
        return result;
      case 'U':
        result->updated = wrapping_add(result->updated, conn_read_int32(conn));
        result->reply_kind = 3;
        break;
      case 'D':
        result->deleted = wrapping_add(result->deleted, conn_read_int32(conn));
        result->reply_kind = 4;
        break;
      case 'I':
        skip_bytes(conn, read_length(conn), false);
        result->inserted = wrapping_add(result->inserted, 1);
        result->reply_kind = 1;
        break;
      case 'W':
        result->message = read_text(conn, *result);
        result->message_kind = 1;
        break;
      case 'E':
      case 'F':
        result->message = read_text(conn, *result);
        result->message_kind = marker == 'E' ? 2 : 3;
        result->ok = 0;
        break;
      case 'M':
        out.printf("%s\r\n", read_text(conn, *result));
        break;
      case 'O': {
        conn_read_int32(conn);  // not used
        const std::int32_t n = conn_read_int32(conn);
        if (n <= 0) {
          out.printf("function return NONE\n");
        } else {
          // The payload travels outside the cipher.
          skip_bytes(conn, static_cast<std::size_t>(n), true);
        }
        break;
      }
      default:
        break;
    }
  }
}

std::unique_ptr<ResultSet> execute(Connection& conn, std::string_view text, platform::Out& out) {
  if (!conn_begin_request(conn)) return nullptr;
  if (!fits_request(text)) {
    conn.request_incomplete = true;
    return nullptr;
  }
  try {
    append_statement(conn, text);
    append_int32(conn, 0);
    conn_flush(conn);
    return read_reply(conn, out);
  } catch (const TransportError&) {
    // Whatever is left of the reply would be read as the next reply.
    conn_invalidate(conn);
    return nullptr;
  }
}

std::unique_ptr<ResultSet> execute_with_params(Connection& conn, const StatementParams& params, platform::Out& out) {
  if (!conn_begin_request(conn)) return nullptr;
  if (!fits_request(params.text) || params.count < 0 || params.count > max_params ||
      static_cast<std::size_t>(params.count) > params.params.size()) {
    conn.request_incomplete = true;
    return nullptr;
  }
  try {
    append_statement(conn, params.text);
    conn_flush(conn);
    append_int32(conn, params.count);
    for (std::int32_t i = 0; i < params.count; ++i) {
      const StatementParam& slot = params.params[static_cast<std::size_t>(i)];
      const auto length = static_cast<std::int32_t>(std::min(slot.bytes.size(), static_cast<std::size_t>(std::max(slot.length, 0))));
      append_int16(conn, 0);
      append_int16(conn, 1);
      append_int16(conn, slot.kind == 1 ? tc_clob : tc_blob);
      append_int32(conn, length);
      conn_append(conn, slot.bytes.data(), static_cast<std::size_t>(length));
    }
    conn_flush(conn);
    return read_reply(conn, out);
  } catch (const TransportError&) {
    conn_invalidate(conn);
    return nullptr;
  }
}

}  // namespace client
