#include "client/execute.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/type_codes.h"
#include "platform/byte_order.h"
#include "wire/codes.h"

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
    capacity = n + 1;
  }
  value[n] = '\0';
  return pool.adopt(std::move(value), capacity);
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

// A row whose values nobody looks at: only its lengths are read, the bytes
// are passed over.
void skip_row(Connection& conn, std::int32_t columns) {
  for (std::int32_t i = 0; i < columns; ++i) skip_bytes(conn, read_length(conn), false);
}

void set_value_widths(ResultSet& result) {
  result.value_widths.assign(static_cast<std::size_t>(result.column_count), 0);
  for (std::size_t i = 0; i < result.value_widths.size(); ++i) {
    const int width = fixed_width(result.columns[i].type);
    result.value_widths[i] = width > 1 ? width : 0;
  }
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

// convert() from the value's wire bytes at `from` into `to`.
inline void convert_from(std::int32_t type, const char* from, char* to, std::uint32_t width) {
  if (width == 4) {
    std::uint32_t v;
    std::memcpy(&v, from, 4);
    v = __builtin_bswap32(v);
    std::memcpy(to, &v, 4);
  } else if (width == 8) {
    std::uint64_t v;
    std::memcpy(&v, from, 8);
    v = __builtin_bswap64(v);
    std::memcpy(to, &v, 8);
  } else {
    to_host_order(type, to, width);
  }
}

// A row of no columns still needs an address of its own: a null row is how
// the readers say there are no more.
const Cell no_cells[1];

// A row whose bytes have all arrived: its wire form is copied into the pool in
// one piece, behind its cells. Each value is then where it was on the wire,
// and the zero byte behind it takes the place of the next length, which has
// been read by then (the last value gets one byte more). Null when the row
// is not all in the receive buffer.
Row read_whole_row(Connection& conn, ResultSet& result) {
  const std::string_view window = conn_window(conn);
  const auto columns = static_cast<std::size_t>(result.column_count);
  const char* wire = window.data();
  std::size_t size = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    if (window.size() - size < 4) return nullptr;
    const std::uint32_t n = platform::load_be32(wire + size);
    if (n > 0x7fffffff || window.size() - size - 4 < n) return nullptr;
    size += 4 + n;
  }
  const std::size_t cells_size = sizeof(Cell) * columns;
  char* piece = result.row_pool.allocate_aligned(cells_size + size + 1);
  auto* cells = reinterpret_cast<Cell*>(piece);
  char* values = piece + cells_size;
  std::memcpy(values, wire, size);
  // Lengths and values to convert are read from the receive buffer, not from
  // the copy just written: reading back bytes still on their way from a
  // large copy stalls the processor.
  const std::int32_t* widths = result.value_widths.data();
  std::size_t at = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    const std::uint32_t n = platform::load_be32(wire + at);
    Cell& cell = cells[i];
    cell.length = n;
    if (n == 0) {
      cell.data = "";
    } else {
      char* value = values + at + 4;
      if (static_cast<std::uint32_t>(widths[i]) == n) convert_from(result.columns[i].type, wire + at + 4, value, n);
      cell.data = value;
    }
    at += 4 + n;
    values[at] = '\0';
  }
  conn_consume(conn, size);
  return cells;
}

Row read_row_stored(Connection& conn, ResultSet& result) {
  const auto columns = static_cast<std::size_t>(result.column_count);
  if (columns == 0) return no_cells;
  if (result.value_widths.size() != columns) set_value_widths(result);
  if (Row row = read_whole_row(conn, result)) return row;
  const std::int32_t* widths = result.value_widths.data();
  ResultPool& pool = result.row_pool;
  auto* cells = reinterpret_cast<Cell*>(pool.allocate_aligned(sizeof(Cell) * columns));
  std::size_t i = 0;
  while (i < columns) {
    // Cells whose bytes have all arrived are taken straight from the receive
    // buffer; the first one that has not goes the long way.
    const std::string_view window = conn_window(conn);
    const char* p = window.data();
    std::size_t left = window.size();
    for (; i < columns; ++i) {
      if (left < 4) break;
      const std::uint32_t n = platform::load_be32(p);
      if (n > 0x7fffffff || left - 4 < n) break;
      Cell& cell = cells[i];
      cell.length = n;
      if (n == 0) {
        cell.data = "";
      } else {
        char* value = pool.allocate(n + 1);
        std::memcpy(value, p + 4, n);
        value[n] = '\0';
        if (static_cast<std::uint32_t>(widths[i]) == n) convert(result.columns[i].type, value, n);
        cell.data = value;
      }
      p += 4 + n;
      left -= 4 + n;
    }
    conn_consume(conn, window.size() - left);
    if (i == columns) break;
    const std::size_t n = read_length(conn);
    Cell& cell = cells[i];
    cell.length = static_cast<std::int64_t>(n);
    if (n == 0) {
      cell.data = "";
    } else {
      char* value = read_counted(conn, pool, n);
      to_host_order(result.columns[i].type, value, cell.length);
      cell.data = value;
    }
    ++i;
  }
  return cells;
}

// Whether the stream reader keeps the rows it reads.
enum class Rows { stored, skipped };

// Reads the row stream up to its next row or its end. Returns the row (stored
// in row_pool, or no_cells when skipped), or null once the stream has ended.
// Never throws: a failed read ends the stream as cut.
Row stream_next(ResultSet& result, Notices& notices, Rows rows) {
  if (result.complete || result.connection == nullptr) return nullptr;
  Connection& conn = *result.connection;
  try {
    int marker = conn_read_byte(conn);
    for (;;) {
      switch (marker) {
        case wire::reply::row: {
          Row row;
          if (rows == Rows::stored) {
            row = read_row_stored(conn, result);
          } else {
            skip_row(conn, result.column_count);
            row = no_cells;
          }
          result.row_count = wrapping_add(result.row_count, 1);
          return row;
        }
        case wire::reply::columns: {
          // A nested result inside the row stream is read and dropped. Its
          // rows end at the first other marker, which this loop then handles.
          // The console has always answered every 20,000th row of the main
          // result (0 included) with a "." request while it drops such rows;
          // what the server makes of it was never said, so the byte is kept.
          ResultSet scratch;
          read_columns(conn, scratch);
          marker = conn_read_byte(conn);
          while (marker == wire::reply::row) {
            skip_row(conn, scratch.column_count);
            if (result.row_count % 20000 == 0) {
              conn_append(conn, ".", 1);
              conn_flush(conn);
            }
            marker = conn_read_byte(conn);
          }
          continue;
        }
        case wire::reply::warning:
        case wire::reply::error:
        case wire::reply::fatal:
          result.ok = false;
          conn_read_text(conn, result.message_text);
          result.message = result.message_text.c_str();
          result.message_kind = marker == wire::reply::warning ? MessageKind::warning
                                : marker == wire::reply::error ? MessageKind::error
                                                               : MessageKind::fatal;
          break;
        case wire::reply::print:
          conn_read_text(conn, result.print_text);
          if (conn.held_output != nullptr) conn.held_output->release_held();
          notices.server_text(result.print_text.c_str());  // up to a zero byte
          break;
        case wire::reply::end:
          result.complete = true;
          return nullptr;
        case wire::reply::raw_end: {
          // Its four bytes are not used and travel outside the cipher.
          char unused[4];
          conn_read_raw(conn, unused, 4);
          result.complete = true;
          return nullptr;
        }
        default:
          break;
      }
      marker = conn_read_byte(conn);
    }
  } catch (const TransportError&) {
    // The rows read so far stand; the connection cannot be trusted any more.
    conn_invalidate(conn);
    result.complete = true;
    result.cut = true;
    return nullptr;
  }
}

}  // namespace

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
  set_value_widths(result);
}

Row read_row(Connection& conn, ResultSet& result) { return read_row_stored(conn, result); }

std::unique_ptr<ResultSet> open_reply(Connection& conn, Notices& notices) {
  // What the caller printed is out before the wait for the server begins.
  notices.flush();
  auto result = std::make_unique<ResultSet>();
  result->connection = &conn;
  try {
    for (;;) {
      const int marker = conn_read_byte(conn);
      switch (marker) {
        case wire::reply::columns:
          result->ok = true;
          result->reply_kind = ReplyKind::rows;
          read_columns(conn, *result);
          result->cursor = -1;
          return result;
        case wire::reply::end:
          result->complete = true;
          return result;
        case wire::reply::updated:
          result->updated = wrapping_add(result->updated, conn_read_int32(conn));
          result->reply_kind = ReplyKind::update;
          break;
        case wire::reply::deleted:
          result->deleted = wrapping_add(result->deleted, conn_read_int32(conn));
          result->reply_kind = ReplyKind::remove;
          break;
        case wire::reply::inserted:
          skip_bytes(conn, read_length(conn), false);
          result->inserted = wrapping_add(result->inserted, 1);
          result->reply_kind = ReplyKind::insert;
          break;
        case wire::reply::warning:
          conn_read_text(conn, result->message_text);
          result->message = result->message_text.c_str();
          result->message_kind = MessageKind::warning;
          break;
        case wire::reply::error:
        case wire::reply::fatal:
          conn_read_text(conn, result->message_text);
          result->message = result->message_text.c_str();
          result->message_kind = marker == wire::reply::error ? MessageKind::error : MessageKind::fatal;
          result->ok = false;
          break;
        case wire::reply::print:
          conn_read_text(conn, result->print_text);
          notices.server_text(result->print_text.c_str());  // up to a zero byte
          break;
        case wire::reply::function_return: {
          conn_read_int32(conn);  // not used
          const std::int32_t n = conn_read_int32(conn);
          if (n <= 0) {
            notices.no_return_value();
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
  } catch (const TransportError&) {
    // Whatever is left of the reply would be read as the next reply.
    conn_invalidate(conn);
    return nullptr;
  }
}

Row read_next_row(ResultSet& result, Notices& notices) { return stream_next(result, notices, Rows::stored); }

void read_rows(ResultSet& result, Notices& notices) {
  while (Row row = stream_next(result, notices, Rows::stored)) result.hold_row(row);
}

bool read_rows_within(ResultSet& result, Notices& notices, std::size_t held_bytes) {
  while (result.row_pool.used_bytes() < held_bytes) {
    Row row = stream_next(result, notices, Rows::stored);
    if (row == nullptr) return true;
    result.hold_row(row);
  }
  return result.complete;
}

void skip_rows(ResultSet& result, Notices& notices) {
  while (stream_next(result, notices, Rows::skipped) != nullptr) {
  }
}

platform::Status read_load_answer(Connection& conn) {
  if (conn_read_byte(conn) != wire::reply::error) return {};
  std::string refusal;
  conn_read_text(conn, refusal);
  try {
    conn_read_byte(conn);  // one byte more, whatever it is
  } catch (const TransportError&) {
    conn_invalidate(conn);
  }
  return platform::Status::failure(std::move(refusal));
}

void read_load_start_answer(Connection& conn) {
  char answer[wire::load_start_word_size];
  conn_read_exact(conn, answer, sizeof answer);
}

LoadItem read_load_item(Connection& conn) {
  for (;;) {
    const std::uint8_t marker = conn_read_byte(conn);
    LoadItem item;
    switch (marker) {
      case wire::reply::error:
        item.kind = LoadItem::Kind::error;
        conn_read_text(conn, item.text);
        return item;
      case wire::reply::warning:
        item.kind = LoadItem::Kind::warning;
        conn_read_text(conn, item.text);
        return item;
      case wire::reply::end:
        item.kind = LoadItem::Kind::end;
        return item;
      default:
        break;
    }
  }
}

std::unique_ptr<ResultSet> read_reply(Connection& conn, Notices& notices) {
  std::unique_ptr<ResultSet> result = open_reply(conn, notices);
  if (result) read_rows(*result, notices);
  return result;
}

std::unique_ptr<ResultSet> execute(Connection& conn, std::string_view text, Notices& notices) {
  if (!send_statement(conn, text)) return nullptr;
  return read_reply(conn, notices);
}

std::unique_ptr<ResultSet> execute_with_params(Connection& conn, const StatementParams& params, Notices& notices) {
  if (!send_with_params(conn, params)) return nullptr;
  return read_reply(conn, notices);
}

}  // namespace client
