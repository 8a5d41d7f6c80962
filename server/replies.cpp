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

bool RowEncoder::encode_cell(sqlite3_stmt* stmt, int i, Cell& cell, std::string& error) {
  const WireColumn& col = columns_[static_cast<std::size_t>(i)];
  int storage = sqlite3_column_type(stmt, i);
  cell.bytes = cell.local;
  if (storage == SQLITE_NULL) {
    cell.length = 0;
    return true;
  }
  auto bad = [&](const char* type_name) {
    error = "value '" + describe_value(stmt, i) + "' of column " + col.name + " is not a valid " + type_name;
    return false;
  };
  switch (col.type.code) {
    case wire::tc_boolean: {
      cell.local[0] = sqlite3_column_int64(stmt, i) != 0 ? '1' : '0';
      if (storage == SQLITE_TEXT) {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        if (platform::iequals(t, "true") || platform::iequals(t, "t")) cell.local[0] = '1';
      }
      cell.length = 1;
      return true;
    }
    case wire::tc_tinyint:
      cell.local[0] = static_cast<char>(sqlite3_column_int64(stmt, i));
      cell.length = 1;
      return true;
    case wire::tc_smallint: {
      std::uint16_t v = static_cast<std::uint16_t>(sqlite3_column_int64(stmt, i));
      cell.local[0] = static_cast<char>(v >> 8);
      cell.local[1] = static_cast<char>(v);
      cell.length = 2;
      return true;
    }
    case wire::tc_integer:
      platform::store_be32(cell.local, static_cast<std::uint32_t>(sqlite3_column_int64(stmt, i)));
      cell.length = 4;
      return true;
    case wire::tc_bigint:
      platform::store_be64(cell.local, static_cast<std::uint64_t>(sqlite3_column_int64(stmt, i)));
      cell.length = 8;
      return true;
    case wire::tc_float: {
      float f = static_cast<float>(sqlite3_column_double(stmt, i));
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      platform::store_be32(cell.local, u);
      cell.length = 4;
      return true;
    }
    case wire::tc_double: {
      double d = sqlite3_column_double(stmt, i);
      std::uint64_t u;
      std::memcpy(&u, &d, 8);
      platform::store_be64(cell.local, u);
      cell.length = 8;
      return true;
    }
    case wire::tc_numeric: {
      int scale = numeric_scale(col.type.size);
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
    case wire::tc_date: {
      if (storage == SQLITE_INTEGER) {
        platform::store_be32(cell.local,
                             static_cast<std::uint32_t>(sqlite3_column_int64(stmt, i)));  // already a day count
      } else {
        auto t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto days = parse_iso_date(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        if (!days) {
          // A timestamp text in a DATE column keeps its date part.
          auto ms = parse_iso_datetime(t);
          if (!ms) return bad("DATE");
          std::int64_t d = *ms >= 0 ? *ms / 86400000 : -((-*ms + 86400000 - 1) / 86400000);
          days = static_cast<std::int32_t>(d);
        }
        platform::store_be32(cell.local, static_cast<std::uint32_t>(*days));
      }
      cell.length = 4;
      return true;
    }
    case wire::tc_time: {
      if (storage == SQLITE_INTEGER) {
        platform::store_be32(cell.local, static_cast<std::uint32_t>(sqlite3_column_int64(stmt, i)));
      } else {
        auto t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto ms = parse_iso_time(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        if (!ms) return bad("TIME");
        platform::store_be32(cell.local, static_cast<std::uint32_t>(*ms));
      }
      cell.length = 4;
      return true;
    }
    case wire::tc_datetime: {
      if (storage == SQLITE_INTEGER) {
        platform::store_be64(cell.local, static_cast<std::uint64_t>(sqlite3_column_int64(stmt, i)));
      } else {
        auto t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto ms = parse_iso_datetime(std::string_view(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        if (!ms) return bad("TIMESTAMP");
        platform::store_be64(cell.local, static_cast<std::uint64_t>(*ms));
      }
      cell.length = 8;
      return true;
    }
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
