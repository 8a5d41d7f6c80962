#include "server/replies.h"

#include <cstdio>
#include <cstring>

#include "platform/ascii_words.h"
#include "platform/byte_order.h"
#include "server/words.h"

namespace server {

namespace {

ColumnType type_of_storage(int storage) {
  switch (storage) {
    case SQLITE_INTEGER: return {wire::tc_bigint, 0};
    case SQLITE_FLOAT: return {wire::tc_numeric, -1};  // exact digits, not a rounded "%e"
    case SQLITE_BLOB: return {wire::tc_blob, 0};
    default: return {wire::tc_char, -1};  // text, and NULL when the first value tells nothing
  }
}

std::string describe_value(sqlite3_stmt* stmt, int i) {
  const unsigned char* t = sqlite3_column_text(stmt, i);
  std::string v = t ? reinterpret_cast<const char*>(t) : "";
  if (v.size() > 40) v = v.substr(0, 40) + "...";
  return v;
}

}  // namespace

void send_text(SessionStream& out, char marker, std::string_view text) {
  out.put_byte(static_cast<std::uint8_t>(marker));
  out.put_int32(static_cast<std::int32_t>(text.size()));
  out.put(text.data(), text.size());
}

void send_count(SessionStream& out, char marker, std::int32_t count) {
  out.put_byte(static_cast<std::uint8_t>(marker));
  out.put_int32(count);
}

void send_inserted(SessionStream& out, std::int64_t rowid) {
  char text[24];
  int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(rowid));
  send_text(out, wire::reply::inserted, std::string_view(text, static_cast<std::size_t>(n)));
}

std::string descriptor_name(std::string_view qualified, std::string_view name) {
  std::string_view shown = qualified;
  std::size_t cut = shown.find('%');
  if (cut == std::string_view::npos) cut = shown.find('.');
  if (cut != std::string_view::npos) shown.remove_prefix(cut + 1);
  if (shown == name) return std::string(qualified);
  std::string sent = "%";
  sent += name;
  return sent;
}

void RowEncoder::describe(sqlite3* db, sqlite3_stmt* stmt, bool has_row) {
  int n = sqlite3_column_count(stmt);
  columns_.assign(static_cast<std::size_t>(n), WireColumn{});
  cells_.assign(static_cast<std::size_t>(n), Cell{});
  for (int i = 0; i < n; ++i) {
    WireColumn& c = columns_[static_cast<std::size_t>(i)];
    const char* name = sqlite3_column_name(stmt, i);
    const char* table = sqlite3_column_table_name(stmt, i);
    const char* origin = sqlite3_column_origin_name(stmt, i);
    const char* schema = sqlite3_column_database_name(stmt, i);
    c.name = table ? std::string(table) + "." + (name ? name : "") : (name ? name : "");
    std::string sent = descriptor_name(c.name, name ? name : "");
    if (sent != c.name) c.sent_name = std::move(sent);
    const char* declared = sqlite3_column_decltype(stmt, i);
    std::optional<ColumnType> type = declared ? column_type_of_declaration(declared) : std::nullopt;
    if (type) {
      c.type = *type;
    } else {
      c.type = type_of_storage(has_row ? sqlite3_column_type(stmt, i) : SQLITE_NULL);
    }
    if (table && origin && schema) {
      int not_null = 0, primary = 0, autoinc = 0;
      if (sqlite3_table_column_metadata(db, schema, table, origin, nullptr, nullptr, &not_null, &primary, &autoinc) ==
              SQLITE_OK &&
          not_null)
        c.flags |= 2;
    }
  }
}

void send_columns(SessionStream& out, const std::vector<WireColumn>& columns) {
  out.put_byte(wire::reply::columns);
  out.put_int32(static_cast<std::int32_t>(columns.size()));
  for (const WireColumn& c : columns) {
    const std::string& name = c.sent_name.empty() ? c.name : c.sent_name;
    out.put_int32(static_cast<std::int32_t>(name.size()));
    out.put(name.data(), name.size());
    out.put_int32(c.type.code);
    out.put_int32(c.type.size);
    out.put_int32(c.flags);
  }
}

void send_integer_row(SessionStream& out, const WireColumn& column, std::int32_t value) {
  send_columns(out, {column});
  out.put_byte(wire::reply::row);
  out.put_int32(4);
  out.put_int32(value);
}

namespace {

std::string_view column_text(sqlite3_stmt* stmt, int i) {
  const auto t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return {t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))};
}

// BOOLEAN and the fixed-width numbers, in wire order into `out`; returns the
// length.
std::int32_t encode_number(std::int32_t code, sqlite3_stmt* stmt, int i, int storage, char* out) {
  switch (code) {
    case wire::tc_boolean:
      out[0] = sqlite3_column_int64(stmt, i) != 0 ? '1' : '0';
      if (storage == SQLITE_TEXT) {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        if (platform::iequals(t, "true") || platform::iequals(t, "t")) out[0] = '1';
      }
      return 1;
    case wire::tc_tinyint:
      out[0] = static_cast<char>(sqlite3_column_int64(stmt, i));
      return 1;
    case wire::tc_smallint: {
      const auto v = static_cast<std::uint16_t>(sqlite3_column_int64(stmt, i));
      out[0] = static_cast<char>(v >> 8);
      out[1] = static_cast<char>(v);
      return 2;
    }
    case wire::tc_integer:
      platform::store_be32(out, static_cast<std::uint32_t>(sqlite3_column_int64(stmt, i)));
      return 4;
    case wire::tc_float: {
      const auto f = static_cast<float>(sqlite3_column_double(stmt, i));
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      platform::store_be32(out, u);
      return 4;
    }
    case wire::tc_double: {
      const double d = sqlite3_column_double(stmt, i);
      std::uint64_t u;
      std::memcpy(&u, &d, 8);
      platform::store_be64(out, u);
      return 8;
    }
    default:  // BIGINT
      platform::store_be64(out, static_cast<std::uint64_t>(sqlite3_column_int64(stmt, i)));
      return 8;
  }
}

// DATE, TIME and TIMESTAMP: a number is the value as stored (a day count,
// milliseconds of the day, milliseconds since the epoch), a text is parsed;
// in wire order into `out`. Returns the length, or 0 for a text that is no
// value of the type.
std::int32_t encode_calendar(std::int32_t code, sqlite3_stmt* stmt, int i, int storage, char* out) {
  const bool number = storage == SQLITE_INTEGER;
  if (code == wire::tc_datetime) {
    std::optional<std::int64_t> ms;
    if (number) {
      ms = sqlite3_column_int64(stmt, i);
    } else {
      ms = parse_iso_datetime(column_text(stmt, i));
    }
    if (!ms) return 0;
    platform::store_be64(out, static_cast<std::uint64_t>(*ms));
    return 8;
  }
  std::optional<std::int32_t> value;
  if (number) {
    value = static_cast<std::int32_t>(sqlite3_column_int64(stmt, i));
  } else if (code == wire::tc_time) {
    value = parse_iso_time(column_text(stmt, i));
  } else {
    value = parse_iso_date(column_text(stmt, i));
    if (!value) {
      // A timestamp text in a DATE column keeps its date part.
      auto ms = parse_iso_datetime(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      if (!ms) return 0;
      const std::int64_t days = *ms >= 0 ? *ms / 86400000 : -((-*ms + 86400000 - 1) / 86400000);
      value = static_cast<std::int32_t>(days);
    }
  }
  if (!value) return 0;
  platform::store_be32(out, static_cast<std::uint32_t>(*value));
  return 4;
}

const char* calendar_type_name(std::int32_t code) {
  return code == wire::tc_date ? "DATE" : code == wire::tc_time ? "TIME" : "TIMESTAMP";
}

}  // namespace

bool RowEncoder::encode_cell(sqlite3_stmt* stmt, int i, Cell& cell, std::string& error) {
  const WireColumn& col = columns_[static_cast<std::size_t>(i)];
  const int storage = sqlite3_column_type(stmt, i);
  cell.bytes = cell.local;
  if (storage == SQLITE_NULL) {
    cell.length = 0;
    return true;
  }
  switch (col.type.code) {
    case wire::tc_boolean:
    case wire::tc_tinyint:
    case wire::tc_smallint:
    case wire::tc_integer:
    case wire::tc_bigint:
    case wire::tc_float:
    case wire::tc_double:
      cell.length = encode_number(col.type.code, stmt, i, storage, cell.local);
      return true;
    case wire::tc_numeric: {
      const int scale = numeric_scale(col.type.size);
      if (storage == SQLITE_INTEGER) {
        cell.length = static_cast<std::int32_t>(format_scaled_integer(sqlite3_column_int64(stmt, i), scale, cell.local));
      } else if (storage == SQLITE_FLOAT) {
        cell.length = static_cast<std::int32_t>(format_numeric(sqlite3_column_double(stmt, i), scale, cell.local));
      } else {
        // Text SQLite could not turn into a number: sent as stored.
        cell.bytes = sqlite3_column_text(stmt, i);
        cell.length = sqlite3_column_bytes(stmt, i);
      }
      return true;
    }
    case wire::tc_date:
    case wire::tc_time:
    case wire::tc_datetime:
      cell.length = encode_calendar(col.type.code, stmt, i, storage, cell.local);
      if (cell.length > 0) return true;
      error = "value '" + describe_value(stmt, i) + "' of column " + col.name + " is not a valid " +
              calendar_type_name(col.type.code);
      return false;
    case wire::tc_binary:
    case wire::tc_blob:
      cell.bytes = sqlite3_column_blob(stmt, i);
      cell.length = sqlite3_column_bytes(stmt, i);
      return true;
    default:  // CHAR, CLOB, GUID: text
      cell.bytes = sqlite3_column_text(stmt, i);
      cell.length = sqlite3_column_bytes(stmt, i);
      return true;
  }
}

bool RowEncoder::send_row(SessionStream& out, sqlite3_stmt* stmt, std::string& error) {
  std::size_t n = columns_.size();
  std::size_t total = 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (!encode_cell(stmt, static_cast<int>(i), cells_[i], error)) return false;
    total += 4 + static_cast<std::size_t>(cells_[i].length);
  }
  if (total <= 64 * 1024) {
    // The common case: the whole row goes straight into the send buffer.
    char* p = out.reserve(total);
    char* start = p;
    *p++ = wire::reply::row;
    for (std::size_t i = 0; i < n; ++i) {
      const Cell& c = cells_[i];
      platform::store_be32(p, static_cast<std::uint32_t>(c.length));
      p += 4;
      if (c.length > 0) {
        std::memcpy(p, c.bytes, static_cast<std::size_t>(c.length));
        p += c.length;
      }
    }
    out.commit(static_cast<std::size_t>(p - start));
    return true;
  }
  out.put_byte(wire::reply::row);
  for (std::size_t i = 0; i < n; ++i) {
    out.put_int32(cells_[i].length);
    if (cells_[i].length > 0) out.put(cells_[i].bytes, static_cast<std::size_t>(cells_[i].length));
  }
  return true;
}

StreamEnd send_rows(SessionStream& out, sqlite3_stmt* stmt, RowEncoder& encoder, int first_rc, std::int64_t max_rows,
                    std::int64_t& rows, const std::function<std::string()>& step_error) {
  rows = 0;
  int rc = first_rc;
  std::string error;
  while (rc == SQLITE_ROW) {
    if (rows >= max_rows) return StreamEnd::limit;
    if (!encoder.send_row(out, stmt, error)) {
      send_text(out, wire::reply::error, error);
      return StreamEnd::error;
    }
    ++rows;
    rc = sqlite3_step(stmt);
  }
  if (rc != SQLITE_DONE) {
    send_text(out, wire::reply::error, step_error());
    return StreamEnd::error;
  }
  return StreamEnd::done;
}

}  // namespace server
