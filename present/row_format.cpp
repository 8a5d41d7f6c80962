#include "present/row_format.h"

#include <cmath>
#include <cstring>

#include "client/type_codes.h"
#include "present/format.h"

namespace present {

namespace {

// Bytes that make a value need more than a copy of itself.
enum : unsigned char { csv_special = 1, tsv_special = 2, json_special = 4 };

struct SpecialBytes {
  unsigned char of[256] = {};
  constexpr SpecialBytes() {
    for (int c = 0; c < 0x20; ++c) of[c] = json_special;
    of[static_cast<unsigned char>(',')] |= csv_special;
    of[static_cast<unsigned char>('"')] |= csv_special | json_special;
    of[static_cast<unsigned char>('\r')] |= csv_special | tsv_special;
    of[static_cast<unsigned char>('\n')] |= csv_special | tsv_special;
    of[static_cast<unsigned char>('\t')] |= tsv_special;
    of[static_cast<unsigned char>('\\')] |= tsv_special | json_special;
  }
};
constexpr SpecialBytes special;

// Types whose display text is the value's own text, with no blank behind it
// (a blank at its end is part of the value).
bool is_text_type(std::int32_t type) {
  return type == client::tc_numeric || type == client::tc_char || type == client::tc_char_31 ||
         type == client::tc_clob || type == client::tc_rowid;
}

// The display text of a non-NULL cell at `at` without the blank the table
// puts between it and the bar; returns its end.
char* write_value(char* at, client::Row row, int column, std::int32_t type, const ConsoleSettings& settings,
                  platform::ControlEscape escape) {
  char* end = write_shown_cell(at, row, column, type, settings, escape);
  if (!is_text_type(type) && end > at && end[-1] == ' ') --end;
  return end;
}

bool is_null(const client::Cell& cell, std::int32_t type) { return cell.length <= 0 || type == client::tc_null; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p == end) return false;
  if (*p == '0') {
    ++p;
  } else if (is_digit(*p)) {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return false;
  }
  if (p < end && *p == '.') {
    const char* digits = ++p;
    while (p < end && is_digit(*p)) ++p;
    if (p == digits) return false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < end && is_digit(*p)) ++p;
    if (p == digits) return false;
  }
  return p == end;
}

enum class JsonKind { string, number, boolean, real };

JsonKind json_kind(std::int32_t type) {
  switch (type) {
    case client::tc_tinyint:
    case client::tc_smallint:
    case client::tc_integer:
    case client::tc_bigint:
    case client::tc_numeric:
      return JsonKind::number;
    case client::tc_boolean:
      return JsonKind::boolean;
    case client::tc_float:
    case client::tc_double:
      return JsonKind::real;
    default:
      return JsonKind::string;
  }
}

bool has_special(const char* text, std::size_t n, unsigned char mask) {
  for (std::size_t i = 0; i < n; ++i) {
    if ((special.of[static_cast<unsigned char>(text[i])] & mask) != 0) return true;
  }
  return false;
}

char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

RowWriter::RowWriter(RowFormat format, const client::ResultSet& result, const ConsoleSettings& settings,
                     platform::ControlEscape escape)
    : format_(format), settings_(settings), cell_room_(display_room(settings)), escape_(escape) {
  types_.resize(static_cast<std::size_t>(result.column_count));
  names_.resize(types_.size());
  for (int i = 0; i < result.column_count; ++i) {
    types_[static_cast<std::size_t>(i)] = result.columns[i].type;
    names_[static_cast<std::size_t>(i)] = platform::escaped(short_column_name(result.columns[i].name), escape_);
  }
  if (format_ == RowFormat::json) {
    TextBuffer key;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      key.clear();
      if (i > 0) key.append(",");
      json_string(key, names_[i].data(), names_[i].size());
      key.append(":");
      json_keys_.emplace_back(key.view());
    }
  }
}

void RowWriter::header(TextBuffer& out) {
  if (format_ == RowFormat::json) return;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) out.append(format_ == RowFormat::csv ? "," : "\t");
    // The name is copied to the room first: the value writers escape in place.
    char* at = out.room(names_[i].size() + 2);
    std::memcpy(at, names_[i].data(), names_[i].size());
    if (format_ == RowFormat::csv) {
      csv_value(out, at, names_[i].size());
    } else {
      tsv_value(out, at, names_[i].size());
    }
  }
  out.append("\n");
}

void RowWriter::row(TextBuffer& out, client::Row row) {
  const bool json = format_ == RowFormat::json;
  const std::size_t columns = types_.size();
  // Room for the whole row at once: each value with what goes around it
  // (separator or key, quotes, the longest NULL mark). A value that needs
  // escaping takes room of its own.
  auto room_for = [&](std::size_t i) {
    return shown_text_bound(row[i], cell_room_, escape_) + (json ? json_keys_[i].size() : 1) + 4;
  };
  std::size_t left = 2;
  for (std::size_t i = 0; i < columns; ++i) left += room_for(i);
  char* p = out.room(left);
  if (json) *p++ = '{';
  for (std::size_t i = 0; i < columns; ++i) {
    left -= room_for(i);
    const int column = static_cast<int>(i);
    const std::int32_t type = types_[i];
    if (json) {
      p = put(p, json_keys_[i]);
      p = json_cell(out, p, row, column, left);
      continue;
    }
    if (i > 0) *p++ = format_ == RowFormat::csv ? ',' : '\t';
    if (is_null(row[i], type)) {
      if (format_ == RowFormat::tsv) p = put(p, "\\N");
      continue;
    }
    char* end = write_value(p, row, column, type, settings_, escape_);
    const std::size_t n = static_cast<std::size_t>(end - p);
    const unsigned char mask = format_ == RowFormat::csv ? csv_special : tsv_special;
    if (has_special(p, n, mask)) {
      out.extend_to(p);
      if (format_ == RowFormat::csv) {
        csv_value(out, p, n);
      } else {
        tsv_value(out, p, n);
      }
      p = out.room(left);
    } else if (n == 0 && format_ == RowFormat::csv) {
      // An empty value that is not NULL: NULL is the empty field.
      p = put(p, "\"\"");
    } else {
      p = end;
    }
  }
  if (json) *p++ = '}';
  *p++ = '\n';
  out.extend_to(p);
}

// `text` is the value as written at the start of the buffer's room, with two
// bytes of room behind it; it becomes the field.
void RowWriter::csv_value(TextBuffer& out, const char* text, std::size_t n) {
  std::size_t quotes = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if ((special.of[static_cast<unsigned char>(c)] & csv_special) != 0) {
      quoted = true;
      if (c == '"') ++quotes;
    }
  }
  if (!quoted) {
    if (n == 0) {
      // An empty value that is not NULL: NULL is the empty field.
      out.append("\"\"");
      return;
    }
    out.extend_to(text + n);
    return;
  }
  scratch_.assign(text, n);
  char* p = out.room(n + quotes + 2);
  *p++ = '"';
  for (const char c : scratch_) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  out.extend_to(p);
}

// As csv_value, for a tsv field.
void RowWriter::tsv_value(TextBuffer& out, const char* text, std::size_t n) {
  std::size_t escapes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if ((special.of[static_cast<unsigned char>(text[i])] & tsv_special) != 0) ++escapes;
  }
  if (escapes == 0) {
    out.extend_to(text + n);
    return;
  }
  scratch_.assign(text, n);
  char* p = out.room(n + escapes);
  for (const char c : scratch_) {
    switch (c) {
      case '\\':
        p = put(p, "\\\\");
        break;
      case '\t':
        p = put(p, "\\t");
        break;
      case '\r':
        p = put(p, "\\r");
        break;
      case '\n':
        p = put(p, "\\n");
        break;
      default:
        *p++ = c;
        break;
    }
  }
  out.extend_to(p);
}

// Appends the text as a JSON string. `text` may lie in the buffer's room.
void RowWriter::json_string(TextBuffer& out, const char* text, std::size_t n) {
  std::size_t extra = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((special.of[c] & json_special) != 0) extra += c < 0x20 ? 5 : 1;
  }
  scratch_.assign(text, n);
  char* p = out.room(n + extra + 2);
  *p++ = '"';
  if (extra == 0) {
    std::memcpy(p, scratch_.data(), n);
    p += n;
  } else {
    for (const char ch : scratch_) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20) {
        p = put(p, "\\u00");
        *p++ = hex_digits[c >> 4];
        *p++ = hex_digits[c & 15];
      } else {
        if (c == '"' || c == '\\') *p++ = '\\';
        *p++ = ch;
      }
    }
  }
  *p++ = '"';
  out.extend_to(p);
}

char* RowWriter::json_cell(TextBuffer& out, char* p, client::Row row, int column, std::size_t left) {
  const client::Cell& cell = row[column];
  const std::int32_t type = types_[static_cast<std::size_t>(column)];
  if (is_null(cell, type)) return put(p, "null");
  const JsonKind kind = client::has_type_width(type, cell.length) ? json_kind(type) : JsonKind::string;
  if (kind == JsonKind::boolean) {
    switch (cell.data[0]) {
      case '1':
      case 't':
      case 'T':
        return put(p, "true");
      case '0':
      case 'f':
      case 'F':
        return put(p, "false");
      default:
        break;  // shown as the byte it is
    }
  }
  if (kind == JsonKind::real) {
    double v;
    if (type == client::tc_float) {
      float f;
      std::memcpy(&f, cell.data, sizeof f);
      v = f;
    } else {
      std::memcpy(&v, cell.data, sizeof v);
    }
    if (std::isnan(v)) return put(p, "\"NaN\"");
    if (std::isinf(v)) return put(p, v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  }
  if (kind != JsonKind::string) {
    char* end = write_value(p, row, column, type, settings_, escape_);
    // Digits as the console shows them: integers and NUMERIC exactly as
    // received, FLOAT and DOUBLE in their "%e" form.
    if (kind == JsonKind::real || is_json_number(p, end)) return end;
    out.extend_to(p);
    json_string(out, p, static_cast<std::size_t>(end - p));
    return out.room(left);
  }
  char* end = write_value(p + 1, row, column, type, settings_, escape_);
  const std::size_t n = static_cast<std::size_t>(end - (p + 1));
  if (!has_special(p + 1, n, json_special)) {
    *p = '"';
    *end = '"';
    return end + 1;
  }
  out.extend_to(p);
  json_string(out, p + 1, n);
  return out.room(left);
}

}  // namespace present
