#include "server/value_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii_words.h"
#include "server/words.h"

namespace server {

namespace {

struct TypeWord {
  std::string_view word;
  std::int32_t code;
};

// Matched against the declared type's first word, case-blind. SQLite keeps
// every REAL in 8 bytes, so FLOAT and REAL columns travel as DOUBLE.
constexpr TypeWord type_words[] = {
    {"INTEGER", wire::tc_integer}, {"INT", wire::tc_integer}, {"BIGINT", wire::tc_bigint},
    {"SMALLINT", wire::tc_smallint}, {"TINYINT", wire::tc_tinyint}, {"BOOLEAN", wire::tc_boolean},
    {"BOOL", wire::tc_boolean}, {"NUMERIC", wire::tc_numeric}, {"DECIMAL", wire::tc_numeric},
    {"DEC", wire::tc_numeric}, {"NUMBER", wire::tc_numeric}, {"FLOAT", wire::tc_double},
    {"REAL", wire::tc_double}, {"DOUBLE", wire::tc_double}, {"DATE", wire::tc_date},
    {"TIME", wire::tc_time}, {"DATETIME", wire::tc_datetime}, {"TIMESTAMP", wire::tc_datetime},
    {"CHAR", wire::tc_char}, {"CHARACTER", wire::tc_char}, {"VARCHAR", wire::tc_char},
    {"VARCHAR2", wire::tc_char}, {"NVARCHAR", wire::tc_char}, {"NCHAR", wire::tc_char},
    {"CLOB", wire::tc_clob}, {"TEXT", wire::tc_clob}, {"BINARY", wire::tc_binary},
    {"VARBINARY", wire::tc_binary}, {"BLOB", wire::tc_blob}, {"GUID", wire::tc_guid},
    {"UUID", wire::tc_guid},
};

// Reads "(a)" or "(a,b)" after the type word.
bool read_size(std::string_view rest, long& a, long& b, bool& has_b) {
  std::size_t open = rest.find('(');
  if (open == std::string_view::npos) return false;
  std::string inside(rest.substr(open + 1));
  char* end = nullptr;
  a = std::strtol(inside.c_str(), &end, 10);
  if (end == inside.c_str()) return false;
  while (*end == ' ') ++end;
  has_b = false;
  if (*end == ',') {
    char* end2 = nullptr;
    b = std::strtol(end + 1, &end2, 10);
    if (end2 == end + 1) return false;
    has_b = true;
  }
  return true;
}

bool digits(std::string_view t, std::size_t at, std::size_t n, int& out) {
  if (at + n > t.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// Parses a date at the start of t; sets `used` to its length.
std::optional<std::int64_t> date_prefix(std::string_view t, std::size_t& used) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::size_t start = i;
  std::int64_t year = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 7) year = year * 10 + (t[i++] - '0');
  if (i - start < 4) return std::nullopt;
  int month = 0, day = 0;
  if (i >= t.size() || t[i] != '-' || !digits(t, i + 1, 2, month)) return std::nullopt;
  i += 3;
  if (i >= t.size() || t[i] != '-' || !digits(t, i + 1, 2, day)) return std::nullopt;
  i += 3;
  if (negative) year = -year;
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month))
    return std::nullopt;
  used = i;
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

std::optional<std::int32_t> time_exact(std::string_view t) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (!digits(t, 0, 2, h) || t.size() < 5 || t[2] != ':' || !digits(t, 3, 2, m)) return std::nullopt;
  std::size_t i = 5;
  if (i < t.size() && t[i] == ':') {
    if (!digits(t, i + 1, 2, s)) return std::nullopt;
    i += 3;
    if (i < t.size() && t[i] == '.') {
      ++i;
      int scale = 100;
      std::size_t first = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        ms += (t[i] - '0') * scale;  // digits past milliseconds are dropped
        scale /= 10;
        ++i;
      }
      if (i == first) return std::nullopt;
    }
  }
  if (i != t.size() || h > 23 || m > 59 || s > 60) return std::nullopt;
  return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

}  // namespace

std::optional<ColumnType> column_type_of_declaration(std::string_view declared) {
  WordReader words(declared);
  std::string_view first = words.next();
  if (first.empty()) return std::nullopt;
  const TypeWord* found = nullptr;
  for (const TypeWord& t : type_words)
    if (platform::iequals(first, t.word)) found = &t;
  if (!found) return std::nullopt;
  ColumnType type{found->code, 0};
  std::string_view rest = words.rest();
  long a = 0, b = 0;
  bool has_b = false;
  bool sized = read_size(rest, a, b, has_b);
  if (type.code == wire::tc_numeric) {
    if (sized && a > 0 && a <= 1000 && (!has_b || (b >= 0 && b <= a)))
      type.size = static_cast<std::int32_t>((static_cast<std::uint32_t>(a) << 16) | (has_b ? b : 0));
    else
      type.size = -1;
  } else if (type.code == wire::tc_char) {
    type.size = sized && a > 0 ? static_cast<std::int32_t>(a) : -1;
  }
  return type;
}

int numeric_scale(std::int32_t size) { return size == -1 ? -1 : static_cast<int>(size & 0xFFFF); }

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int32_t> parse_iso_date(std::string_view text) {
  std::size_t used = 0;
  std::optional<std::int64_t> days = date_prefix(text, used);
  if (!days || used != text.size()) return std::nullopt;
  if (*days < INT32_MIN || *days > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*days);
}

std::optional<std::int32_t> parse_iso_time(std::string_view text) { return time_exact(text); }

std::optional<std::int64_t> parse_iso_datetime(std::string_view text) {
  std::size_t used = 0;
  std::optional<std::int64_t> days = date_prefix(text, used);
  if (!days) return std::nullopt;
  std::int64_t ms = *days * 86400000;
  if (used == text.size()) return ms;
  if (text[used] != ' ' && text[used] != 'T') return std::nullopt;
  std::optional<std::int32_t> time = time_exact(text.substr(used + 1));
  if (!time) return std::nullopt;
  return ms + *time;
}

namespace {

// The shortest digits that read back as `value`, placed in plain decimal
// notation: 2e39 is a 2 and 39 zeros, not the double's exact expansion
// (what fixed notation without a precision gives). 0 when the text would not
// fit in 63 bytes.
std::size_t shortest_plain(double value, char* out) {
  char sci[32];
  std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  if (r.ec != std::errc()) return 0;
  std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = text.find('e');
  const bool negative = text[0] == '-';
  char digits[24];  // at most 17 significant digits
  int n = 0;
  for (char c : text.substr(0, e))
    if (c >= '0' && c <= '9') digits[n++] = c;
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // Digits before the point: exponent + 1 (zeros padded), or a lone 0.
  const int whole = exponent >= 0 ? exponent + 1 : 1;
  const int fraction = exponent >= 0 ? std::max(n - exponent - 1, 0) : n - exponent - 1;
  if ((negative ? 1 : 0) + whole + (fraction > 0 ? 1 + fraction : 0) > 63) return 0;
  char* p = out;
  if (negative) *p++ = '-';
  if (exponent >= 0) {
    for (int i = 0; i <= exponent; ++i) *p++ = i < n ? digits[i] : '0';
    if (fraction > 0) *p++ = '.';
    for (int i = exponent + 1; i < n; ++i) *p++ = digits[i];
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = 1; i < -exponent; ++i) *p++ = '0';
    for (int i = 0; i < n; ++i) *p++ = digits[i];
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t format_numeric(double value, int scale, char* out) {
  std::string_view special;
  if (std::isnan(value)) special = "NaN";
  else if (std::isinf(value)) special = value > 0 ? "Infinity" : "-Infinity";
  if (!special.empty()) {
    // No decimal form: the words a reader of the value takes for what it is.
    std::memcpy(out, special.data(), special.size());
    out[special.size()] = '\0';
    return special.size();
  }
  // to_chars is exact (the decimal expansion of the stored double, rounded)
  // and far cheaper than printf on a million-row result.
  char* end = out + 63;
  std::to_chars_result r;
  if (scale >= 0) {
    r = std::to_chars(out, end, value, std::chars_format::fixed, scale > 30 ? 30 : scale);
    if (r.ec != std::errc()) r = std::to_chars(out, end, value);  // too wide for fixed notation
  } else {
    if (std::size_t n = shortest_plain(value, out)) return n;
    r = std::to_chars(out, end, value);  // wider than a cell's buffer in plain digits: 1e+300
  }
  if (r.ec != std::errc()) return 0;
  *r.ptr = '\0';
  return static_cast<std::size_t>(r.ptr - out);
}

std::size_t format_scaled_integer(long long value, int scale, char* out) {
  char* end = out + 63;
  std::to_chars_result r = std::to_chars(out, end, value);
  char* p = r.ptr;
  if (scale > 0) {
    if (scale > 30) scale = 30;
    *p++ = '.';
    for (int i = 0; i < scale; ++i) *p++ = '0';
  }
  *p = '\0';
  return static_cast<std::size_t>(p - out);
}

}  // namespace server
