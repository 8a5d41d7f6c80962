#include "present/row_format.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/type_codes.h"
#include "present/exact_number.h"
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
  if (client::is_exact_number_type(type)) return JsonKind::number;
  if (type == client::tc_boolean) return JsonKind::boolean;
  if (client::is_approximate_number_type(type)) return JsonKind::real;
  return JsonKind::string;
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

// What every format's writer knows of the result's columns, and the text of
// a non-NULL cell as the console shows it.
class ResultColumns {
 public:
  ResultColumns(const client::ResultSet& result, const ConsoleSettings& settings, platform::ControlEscape escape)
      : settings_(settings), cell_room_(display_room(settings)), escape_(escape) {
    types_.resize(static_cast<std::size_t>(result.column_count));
    names_.resize(types_.size());
    for (int i = 0; i < result.column_count; ++i) {
      types_[static_cast<std::size_t>(i)] = result.columns[i].type;
      names_[static_cast<std::size_t>(i)] = platform::escaped(short_column_name(result.columns[i].name), escape_);
    }
  }

  std::size_t count() const { return types_.size(); }
  std::int32_t type(std::size_t column) const { return types_[column]; }
  // Each name as the heading shows it.
  const std::string& name(std::size_t column) const { return names_[column]; }
  // Room for the value's text; what goes around it is the writer's.
  std::size_t value_room(client::Row row, std::size_t column) const {
    return shown_text_bound(row[column], cell_room_, escape_);
  }
  // Writes the value at `at` (in room of value_room) and returns its end: a
  // finite FLOAT or DOUBLE as its shortest exact text.
  char* value(char* at, client::Row row, std::size_t column) const {
    if (char* exact = write_exact_real(at, row[column], types_[column])) return exact;
    return write_value_text(at, row, static_cast<int>(column), types_[column], settings_, escape_);
  }

 private:
  const ConsoleSettings& settings_;
  const std::size_t cell_room_;
  const platform::ControlEscape escape_;
  std::vector<std::int32_t> types_;
  std::vector<std::string> names_;
};

// `text` is the value as written at the start of the buffer's room, with two
// bytes of room behind it; it becomes the csv field. `scratch` holds a value
// being escaped.
void csv_field(TextBuffer& out, const char* text, std::size_t n, std::string& scratch) {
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
  scratch.assign(text, n);
  char* p = out.room(n + quotes + 2);
  *p++ = '"';
  for (const char c : scratch) {
    if (c == '"') *p++ = '"';
    *p++ = c;
  }
  *p++ = '"';
  out.extend_to(p);
}

// As csv_field, for a tsv field.
void tsv_field(TextBuffer& out, const char* text, std::size_t n, std::string& scratch) {
  std::size_t escapes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if ((special.of[static_cast<unsigned char>(text[i])] & tsv_special) != 0) ++escapes;
  }
  if (escapes == 0) {
    out.extend_to(text + n);
    return;
  }
  scratch.assign(text, n);
  char* p = out.room(n + escapes);
  for (const char c : scratch) {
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

// csv: a field with a comma, a quote or a line end is quoted, its quotes
// doubled; NULL is the empty field, so an empty text is "".
struct Csv {
  static constexpr char separator = ',';
  static constexpr unsigned char special_bytes = csv_special;
  static char* put_null(char* p) { return p; }
  static char* put_empty(char* p) { return put(p, "\"\""); }
  static void put_field(TextBuffer& out, const char* text, std::size_t n, std::string& scratch) {
    csv_field(out, text, n, scratch);
  }
};

// tsv: backslash, tab and line ends escaped with a backslash; NULL is \N.
struct Tsv {
  static constexpr char separator = '\t';
  static constexpr unsigned char special_bytes = tsv_special;
  static char* put_null(char* p) { return put(p, "\\N"); }
  static char* put_empty(char* p) { return p; }
  static void put_field(TextBuffer& out, const char* text, std::size_t n, std::string& scratch) {
    tsv_field(out, text, n, scratch);
  }
};

// A line of fields between separators per row, after a line of the names;
// Format (Csv or Tsv) says how a field is written.
template <typename Format>
class SeparatedWriter final : public FormatWriter {
 public:
  SeparatedWriter(const client::ResultSet& result, const ConsoleSettings& settings, platform::ControlEscape escape)
      : columns_(result, settings, escape) {}

  void header(TextBuffer& out) override {
    for (std::size_t i = 0; i < columns_.count(); ++i) {
      if (i > 0) out.append(std::string_view(&Format::separator, 1));
      // The name is copied to the room first: the fields are escaped in place.
      const std::string& name = columns_.name(i);
      char* at = out.room(name.size() + 2);
      std::memcpy(at, name.data(), name.size());
      Format::put_field(out, at, name.size(), scratch_);
    }
    out.append("\n");
  }

  void row(TextBuffer& out, client::Row row) override {
    const std::size_t columns = columns_.count();
    // Room for the whole row at once: each value with its separator and the
    // longest NULL mark. A value that needs escaping takes room of its own.
    auto room_for = [&](std::size_t i) { return columns_.value_room(row, i) + 5; };
    std::size_t left = 2;
    for (std::size_t i = 0; i < columns; ++i) left += room_for(i);
    char* p = out.room(left);
    for (std::size_t i = 0; i < columns; ++i) {
      left -= room_for(i);
      if (i > 0) *p++ = Format::separator;
      if (is_null(row[i], columns_.type(i))) {
        p = Format::put_null(p);
        continue;
      }
      char* end = columns_.value(p, row, i);
      const std::size_t n = static_cast<std::size_t>(end - p);
      if (has_special(p, n, Format::special_bytes)) {
        out.extend_to(p);
        Format::put_field(out, p, n, scratch_);
        p = out.room(left);
      } else if (n == 0) {
        p = Format::put_empty(p);
      } else {
        p = end;
      }
    }
    *p++ = '\n';
    out.extend_to(p);
  }

 private:
  ResultColumns columns_;
  std::string scratch_;  // a value being escaped
};

// One JSON object per row, its keys the column names; numbers and booleans
// as JSON's own where their text allows, everything else a string.
class JsonWriter final : public FormatWriter {
 public:
  JsonWriter(const client::ResultSet& result, const ConsoleSettings& settings, platform::ControlEscape escape)
      : columns_(result, settings, escape) {
    TextBuffer key;
    for (std::size_t i = 0; i < columns_.count(); ++i) {
      key.clear();
      if (i > 0) key.append(",");
      const std::string& name = columns_.name(i);
      json_string(key, name.data(), name.size());
      key.append(":");
      keys_.emplace_back(key.view());
    }
  }

  // The rows name their columns: no line of names.
  void header(TextBuffer&) override {}

  void row(TextBuffer& out, client::Row row) override {
    const std::size_t columns = columns_.count();
    // Room for the whole row at once: each value with its key, quotes and
    // the longest mark. A value that needs escaping takes room of its own.
    auto room_for = [&](std::size_t i) { return columns_.value_room(row, i) + keys_[i].size() + 4; };
    std::size_t left = 2;
    for (std::size_t i = 0; i < columns; ++i) left += room_for(i);
    char* p = out.room(left);
    *p++ = '{';
    for (std::size_t i = 0; i < columns; ++i) {
      left -= room_for(i);
      p = put(p, keys_[i]);
      p = cell(out, p, row, i, left);
    }
    *p++ = '}';
    *p++ = '\n';
    out.extend_to(p);
  }

 private:
  void json_string(TextBuffer& out, const char* text, std::size_t n);
  char* cell(TextBuffer& out, char* p, client::Row row, std::size_t column, std::size_t left);

  ResultColumns columns_;
  std::vector<std::string> keys_;  // each name as a JSON key with its colon (and the comma before it)
  std::string scratch_;            // a value being escaped
};

// Appends the text as a JSON string. `text` may lie in the buffer's room.
void JsonWriter::json_string(TextBuffer& out, const char* text, std::size_t n) {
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

// Writes the value at `p` in the buffer's room and returns its end; one that
// needs escaping is appended to the buffer instead, which then gets `left`
// bytes of room again (for the rest of the row).
char* JsonWriter::cell(TextBuffer& out, char* p, client::Row row, std::size_t column, std::size_t left) {
  const client::Cell& cell = row[column];
  const std::int32_t type = columns_.type(column);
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
    char* end = columns_.value(p, row, column);
    // Integers and NUMERIC exactly as received, FLOAT and DOUBLE as the
    // shortest digits that read back as the same value.
    if (kind == JsonKind::real || is_json_number(p, end)) return end;
    out.extend_to(p);
    json_string(out, p, static_cast<std::size_t>(end - p));
    return out.room(left);
  }
  char* end = columns_.value(p + 1, row, column);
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

}  // namespace

std::unique_ptr<FormatWriter> make_format_writer(RowFormat format, const client::ResultSet& result,
                                                 const ConsoleSettings& settings, platform::ControlEscape escape) {
  switch (format) {
    case RowFormat::csv:
      return std::make_unique<SeparatedWriter<Csv>>(result, settings, escape);
    case RowFormat::json:
      return std::make_unique<JsonWriter>(result, settings, escape);
    case RowFormat::tsv:
    case RowFormat::table:  // the table has its printer (table.cpp), not a writer here
      break;
  }
  return std::make_unique<SeparatedWriter<Tsv>>(result, settings, escape);
}

}  // namespace present
