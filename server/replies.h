// server/replies.h - reply messages written to a session's stream.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/session_stream.h"
#include "server/value_types.h"
#include "wire/codes.h"

namespace server {

// "E", "W", "F" or "M" with a length-prefixed text.
void send_text(SessionStream& out, char marker, std::string_view text);
// "U" or "D" with a count.
void send_count(SessionStream& out, char marker, std::int32_t count);
// One "I" report carrying a row id as decimal text (clients do not use it).
void send_inserted(SessionStream& out, std::int64_t rowid);
inline void send_end(SessionStream& out) { out.put_byte(wire::reply::end); }

struct WireColumn {
  std::string name;  // TABLE.COLUMN for table columns, else the result name
  ColumnType type;
  std::int32_t flags = 0;  // 2: NOT NULL
  std::string sent_name;   // the descriptor's name when it is not `name` (see descriptor_name)
};

// The descriptor name of a result column whose qualified name is `qualified`
// (TABLE.COLUMN, or the result name alone) and whose own name is `name`. A
// console shows a descriptor name without everything up to its first '%' or,
// when there is none, its first '.'. TABLE.COLUMN is kept wherever that shows
// the column's own name: DESC and name completion read it too. Any other name
// ("upper(e.name)", "1.0/3", "pct%") goes behind a '%' of its own, so that it
// shows whole.
std::string descriptor_name(std::string_view qualified, std::string_view name);

// "A", the column count and the descriptors.
void send_columns(SessionStream& out, const std::vector<WireColumn>& columns);
// A whole one-row, one-column INTEGER result: the header, then "R" and the value.
void send_integer_row(SessionStream& out, const WireColumn& column, std::int32_t value);

// Encodes the rows of one prepared query. The column descriptions come from
// the declared types, or, for expressions, from the storage classes of the
// first row (so describe() is called after the first step): a REAL that
// SQLite computes travels as NUMERIC without a scale, in its shortest digits.
class RowEncoder {
 public:
  // `has_row`: the statement is positioned on its first row.
  void describe(sqlite3* db, sqlite3_stmt* stmt, bool has_row);
  const std::vector<WireColumn>& columns() const { return columns_; }
  void send_header(SessionStream& out) const { send_columns(out, columns_); }
  // "R" and the current row's values. False, with nothing written, when a
  // value cannot be given in its column's type (a malformed date, say).
  bool send_row(SessionStream& out, sqlite3_stmt* stmt, std::string& error);

 private:
  struct Cell {
    const void* bytes = nullptr;
    std::int32_t length = 0;
    char local[64];  // fixed-width values and formatted numbers
  };
  bool encode_cell(sqlite3_stmt* stmt, int i, Cell& cell, std::string& error);

  std::vector<WireColumn> columns_;
  std::vector<Cell> cells_;
};

// Limits on one query's result, and its outcome.
enum class StreamEnd { done, limit, error };

// Steps `stmt` (already stepped once: first_rc is that step's result) and
// sends its rows until the statement is done or `max_rows` rows were sent.
// A value or step error is sent as "E" inside the stream (a step error with
// the text of `step_error`, called once the step has failed). Returns how it
// ended and the number of rows sent in `rows`.
StreamEnd send_rows(SessionStream& out, sqlite3_stmt* stmt, RowEncoder& encoder, int first_rc, std::int64_t max_rows,
                    std::int64_t& rows, const std::function<std::string()>& step_error);

}  // namespace server
