#include "present/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/type_codes.h"

namespace present {

namespace {

using client::Cell;

// Widths of the fixed-width codes as they arrive. A value of any other length
// is not trusted: reading the width's bytes from it could run past the cell.
int value_width(std::int32_t type) {
  switch (type) {
    case client::tc_boolean:
    case client::tc_tinyint:
      return 1;
    case client::tc_smallint:
      return 2;
    case client::tc_integer:
    case client::tc_float:
    case client::tc_date:
    case client::tc_time:
      return 4;
    case client::tc_time_tz:
      return 6;
    case client::tc_bigint:
    case client::tc_double:
    case client::tc_datetime:
      return 8;
    case client::tc_datetime_tz:
      return 10;
    case client::tc_point:
      return 16;
    case client::tc_four_doubles:
    case client::tc_box:
      return 32;
    default:
      if (type >= client::tc_interval_y && type <= client::tc_interval_mi) return 4;
      if (type >= client::tc_interval_d2s && type <= client::tc_interval_s) return 8;
      return 0;
  }
}

template <typename T>
T load(const char* data, std::size_t offset = 0) {
  T v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

void put(std::string& out, std::string_view text) { out.append(text.data(), text.size()); }

// Decimal like printf "%*d" (zero false) or "%0*d" (zero true): the sign takes
// one of the places, zeros go between the sign and the digits.
void put_int(std::string& out, std::int64_t v, int width = 0, bool zero = false) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  int n = static_cast<int>(end - p) + (v < 0 ? 1 : 0);
  int pad = width > n ? width - n : 0;
  if (!zero && pad > 0) out.append(static_cast<std::size_t>(pad), ' ');
  if (v < 0) out.push_back('-');
  if (zero && pad > 0) out.append(static_cast<std::size_t>(pad), '0');
  out.append(p, static_cast<std::size_t>(end - p));
}

// Two-digit (or wider) zero-filled field, the common "%02d" case for non-negative values.
void put2(std::string& out, std::int64_t v) {
  if (v >= 0 && v < 100) {
    char b[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    out.append(b, 2);
  } else {
    put_int(out, v, 2, true);
  }
}

// printf "%*.*e": std::to_chars gives the same correctly rounded digits as the
// C library for finite values; the rare non-finite ones go through snprintf.
void put_e(std::string& out, double v, int precision, int width) {
  char buf[64];
  if (std::isfinite(v)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
    int n = static_cast<int>(r.ptr - buf);
    if (width > n) out.append(static_cast<std::size_t>(width - n), ' ');
    out.append(buf, static_cast<std::size_t>(n));
    return;
  }
  int n = std::snprintf(buf, sizeof buf, "%*.*e", width, precision, v);
  out.append(buf, static_cast<std::size_t>(n));
}

// Up to 200 bytes as uppercase hex digits.
void put_hex(std::string& out, const Cell& cell) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::int64_t n = cell.length < 200 ? cell.length : 200;
  for (std::int64_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(cell.data[i]);
    char two[2] = {hex[b >> 4], hex[b & 15]};
    out.append(two, 2);
  }
}

void display_hex(std::string& out, const Cell& cell) {
  if (cell.length <= 0) {
    put(out, "<NULL> ");
    return;
  }
  out.push_back('<');
  put_hex(out, cell);
  put(out, "> ");
}

void export_hex(std::string& out, const Cell& cell) {
  out.push_back('<');
  if (cell.length > 0) put_hex(out, cell);
  put(out, ">|");
}

// A text value printed with "%s": it ends at its first zero byte.
void put_text(std::string& out, const Cell& cell) {
  const void* zero = std::memchr(cell.data, 0, static_cast<std::size_t>(cell.length));
  std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - cell.data)
                                  : static_cast<std::size_t>(cell.length);
  out.append(cell.data, n);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void put_time_of_day(std::string& out, std::int32_t millis_of_day) {
  put2(out, millis_of_day / 3600000);
  out.push_back(':');
  put2(out, millis_of_day / 60000 % 60);
  out.push_back(':');
  put2(out, millis_of_day / 1000 % 60);
  out.push_back('.');
  put_int(out, millis_of_day % 1000, 3, true);
}

void put_era(std::string& out, std::int32_t year, char end) {
  put(out, year >= 1 ? " AD" : " BC");
  out.push_back(end);
}

bool date_format_in_use(const ConsoleSettings& s) {
  int y = s.year_position, m = s.month_position, d = s.day_position;
  auto in = [](int p) { return p >= 1 && p <= 3; };
  return in(y) && in(m) && in(d) && y != m && y != d && m != d;
}

// The date part of the console's calendar text; the year is already era-adjusted.
void put_display_date(std::string& out, std::int64_t shown_year, int month, int day, const ConsoleSettings& s) {
  if (!date_format_in_use(s)) {
    put_int(out, shown_year, 4, true);
    out.push_back('-');
    put2(out, month);
    out.push_back('-');
    put2(out, day);
    return;
  }
  for (int position = 1; position <= 3; ++position) {
    if (position == 2) put(out, s.sep1);
    if (position == 3) put(out, s.sep2);
    if (s.year_position == position) {
      put_int(out, shown_year, 4, true);
    } else {
      put2(out, s.month_position == position ? month : day);
    }
  }
}

std::int64_t shown_year(std::int32_t year) { return year >= 1 ? year : 1 - static_cast<std::int64_t>(year); }

// Days, hours, minutes, seconds and microseconds of a microsecond magnitude.
struct MicroParts {
  std::int64_t minutes_total, seconds, micros;
};
MicroParts micro_parts(std::int64_t v) {
  std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  std::uint64_t rest = m % 60000000;
  return {static_cast<std::int64_t>(m / 60000000), static_cast<std::int64_t>(rest / 1000000),
          static_cast<std::int64_t>(rest % 1000000)};
}

void put_clock_tail(std::string& out, std::int64_t minutes, std::int64_t seconds, std::int64_t micros) {
  put2(out, minutes);
  out.push_back(':');
  put2(out, seconds);
  out.push_back('.');
  put_int(out, micros, 6, true);
}

// "%07d %02d:%02d:%02d.%06d" and its variants: the day count is formatted by the caller.
void put_d2s_tail(std::string& out, const MicroParts& p) {
  std::int64_t hours_total = p.minutes_total / 60;
  out.push_back(' ');
  put2(out, hours_total % 24);
  out.push_back(':');
  put_clock_tail(out, p.minutes_total % 60, p.seconds, p.micros);
}

void put_zone_time(std::string& out, const char* data) {
  std::int64_t ms = load<std::int32_t>(data);
  std::int64_t zone = load<std::int16_t>(data, 4);
  std::int64_t t = (ms + zone * 60000) % 86400000;
  if (t < 0) t += 86400000;
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%d:%02d:%02.6g %c%02d:%02d", static_cast<int>(t / 3600000),
                        static_cast<int>(t % 3600000 / 60000), static_cast<double>(t % 60000) / 1000.0,
                        zone < 0 ? '-' : '+', static_cast<int>((zone < 0 ? -zone : zone) / 60),
                        static_cast<int>((zone < 0 ? -zone : zone) % 60));
  out.append(buf, static_cast<std::size_t>(n));
}

std::int64_t zoned_millis(const char* data) {
  __int128 micros = load<std::int64_t>(data);
  micros += static_cast<__int128>(load<std::int16_t>(data, 8)) * 60000000;
  return static_cast<std::int64_t>(micros / 1000);
}

void put_doubles(std::string& out, char letter, const char* data, int count) {
  out.push_back(letter);
  out.push_back('(');
  for (int i = 0; i < count; ++i) {
    if (i > 0) out.push_back(',');
    put_e(out, load<double>(data, 8 * static_cast<std::size_t>(i)), 16, 18);
  }
  out.push_back(')');
}

// The 32-bit interval forms shared by display and export; `end` is " " or "|".
void put_interval32(std::string& out, std::int32_t type, std::int64_t v, char end) {
  std::int64_t m = v < 0 ? -v : v;
  switch (type) {
    case client::tc_interval_y2m:
      put_int(out, v / 12, 9);
      out.push_back('-');
      put2(out, m % 12);
      break;
    case client::tc_interval_d:
      put_int(out, v);
      break;
    case client::tc_interval_d2h:
      put_int(out, v / 24, 8);
      out.push_back(' ');
      put2(out, m % 24);
      break;
    case client::tc_interval_d2m:
      put_int(out, v / 1440, 7);
      out.push_back(' ');
      put2(out, m / 60 % 24);
      out.push_back(':');
      put2(out, m % 60);
      break;
    case client::tc_interval_h2m:
      put_int(out, v / 60, 8);
      out.push_back(':');
      put2(out, m % 60);
      break;
    default:  // INTERVAL_Y, _M, _H, _MI
      put_int(out, v, 10);
      break;
  }
  out.push_back(end);
}

}  // namespace

DateParts split_epoch_millis(std::int64_t millis) {
  std::int64_t days = floor_div(millis, 86400000);
  std::int64_t rest = millis % 86400000;  // days * 86400000 itself can overflow at the ends of the range
  DateParts parts;
  parts.millis_of_day = static_cast<std::int32_t>(rest < 0 ? rest + 86400000 : rest);
  // Civil date from a day count, counted in 400-year eras of 146097 days that
  // begin on March 1 so the leap day is the last day of an era's year.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  parts.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  parts.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  parts.year = static_cast<std::int32_t>(yoe + era * 400 + (parts.month <= 2 ? 1 : 0));
  return parts;
}

void format_display_cell(std::string& out, client::Row row, int column, std::int32_t type,
                         const ConsoleSettings& settings, CellTarget target) {
  const Cell& cell = row[column];
  // Types that print their own text whatever the cell holds.
  switch (type) {
    case client::tc_null:
      put(out, "<NULL> ");
      return;
    case client::tc_binary:
      put(out, "<BINARY> ");
      return;
    case client::tc_blob:
      put(out, "<BLOB> ");
      return;
    default:
      break;
  }
  int width = value_width(type);
  bool hex = type < 0 || type > client::tc_rowid || type == client::tc_empty || type == client::tc_rowversion ||
             (type >= client::tc_polyline && type <= client::tc_strem) ||
             (width != 0 && cell.length > 0 && cell.length != width);
  if (hex) {
    display_hex(out, cell);
    return;
  }
  if (cell.length <= 0) {
    put(out, settings.null_text);
    if (type == client::tc_guid) out.push_back(' ');
    return;
  }
  const char* d = cell.data;
  switch (type) {
    case client::tc_boolean:
      out.push_back(d[0]);
      out.push_back(' ');
      return;
    case client::tc_tinyint:
      put_int(out, load<std::int8_t>(d));
      break;
    case client::tc_smallint:
      put_int(out, load<std::int16_t>(d));
      break;
    case client::tc_integer:
    case client::tc_interval_d:
      put_int(out, load<std::int32_t>(d));
      break;
    case client::tc_bigint:
      put_int(out, load<std::int64_t>(d));
      if (target == CellTarget::spool) return;
      break;
    case client::tc_numeric:
    case client::tc_char:
    case client::tc_char_31:
    case client::tc_clob:
    case client::tc_rowid:
      put_text(out, cell);
      return;
    case client::tc_float: {
      float f = load<float>(d);
      if (!std::isfinite(f)) {
        put(out, f > 0 ? "Infinity" : "-Infinity");
        if (target == CellTarget::spool) out.push_back(' ');
        return;
      }
      put_e(out, f, 6, 0);
      break;
    }
    case client::tc_double:
      put_e(out, load<double>(d), 6, 0);
      break;
    case client::tc_date: {
      DateParts p = split_epoch_millis(static_cast<std::int64_t>(load<std::int32_t>(d)) * 86400000);
      put_display_date(out, shown_year(p.year), p.month, p.day, settings);
      put_era(out, p.year, ' ');
      return;
    }
    case client::tc_time: {
      std::int32_t v = load<std::int32_t>(d);
      put_int(out, v / 3600000, 2, true);
      out.push_back(':');
      put_int(out, v % 3600000 / 60000, 2, true);
      out.push_back(':');
      put_int(out, v % 60000 / 1000, 2, true);
      out.push_back('.');
      put_int(out, v % 1000, 3, true);
      break;
    }
    case client::tc_time_tz:
      put_zone_time(out, d);
      return;
    case client::tc_datetime:
    case client::tc_datetime_tz: {
      bool zoned = type == client::tc_datetime_tz;
      DateParts p = split_epoch_millis(zoned ? zoned_millis(d) : load<std::int64_t>(d));
      put_display_date(out, shown_year(p.year), p.month, p.day, settings);
      if (date_format_in_use(settings)) put(out, settings.sep3);
      out.push_back(' ');
      put_time_of_day(out, p.millis_of_day);
      put_era(out, p.year, ' ');
      if (zoned) {
        std::int64_t zone = load<std::int16_t>(d, 8);
        out.push_back(zone < 0 ? '-' : '+');
        if (zone < 0) zone = -zone;
        put2(out, zone / 60);
        out.push_back(':');
        put2(out, zone % 60);
        out.push_back(' ');
      }
      return;
    }
    case client::tc_interval_d2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts p = micro_parts(v);
      std::int64_t days = p.minutes_total / 60 / 24;
      if (v < 0 && target == CellTarget::spool) {
        put_int(out, -days, 8, true);
      } else {
        out.push_back(v < 0 ? '-' : ' ');
        put_int(out, days, 7, true);
      }
      put_d2s_tail(out, p);
      break;
    }
    case client::tc_interval_h2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts p = micro_parts(v);
      out.push_back(v < 0 ? '-' : ' ');
      put_int(out, p.minutes_total / 60, 7, true);
      out.push_back(':');
      put_clock_tail(out, p.minutes_total % 60, p.seconds, p.micros);
      break;
    }
    case client::tc_interval_m2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts p = micro_parts(v);
      if (v < 0) {
        put_int(out, -p.minutes_total, 8, true);
      } else {
        out.push_back(' ');
        put_int(out, p.minutes_total, 7, true);
      }
      out.push_back(':');
      put2(out, p.seconds);
      out.push_back('.');
      put_int(out, p.micros, 6, true);
      break;
    }
    case client::tc_interval_s: {
      std::int64_t v = load<std::int64_t>(d);
      std::int64_t whole = v / 1000000;
      std::int64_t frac = v - whole * 1000000;
      put_int(out, whole);
      out.push_back('.');
      put_int(out, frac < 0 ? -frac : frac, 6, true);
      break;
    }
    case client::tc_guid:
      out.push_back('<');
      put_text(out, cell);
      out.push_back('>');
      break;
    case client::tc_four_doubles:
      put_doubles(out, 'G', d, 4);
      break;
    case client::tc_point:
      put_doubles(out, 'P', d, 2);
      break;
    case client::tc_box:
      put_doubles(out, 'B', d, 4);
      break;
    default:  // the remaining 32-bit intervals
      put_interval32(out, type, load<std::int32_t>(d), ' ');
      return;
  }
  out.push_back(' ');
}

void format_export_cell(std::string& out, client::Row row, int column, std::int32_t type) {
  const Cell& cell = row[column];
  switch (type) {
    case client::tc_clob:
      put(out, "<CLOB>|");
      return;
    case client::tc_binary:
      put(out, "<BINARY>|");
      return;
    case client::tc_blob:
      put(out, "<BLOB>|");
      return;
    default:
      break;
  }
  int width = value_width(type);
  bool hex = type < 0 || type > client::tc_rowid || type == client::tc_empty || type == client::tc_null ||
             type == client::tc_time_tz || type == client::tc_datetime_tz || type == client::tc_rowversion ||
             type == client::tc_guid || (type >= client::tc_polyline && type <= client::tc_strem) ||
             (width != 0 && cell.length > 0 && cell.length != width);
  if (hex) {
    export_hex(out, cell);
    return;
  }
  if (cell.length <= 0) {
    out.push_back('|');
    return;
  }
  const char* d = cell.data;
  switch (type) {
    case client::tc_boolean:
      out.push_back(d[0]);
      break;
    case client::tc_tinyint:
      put_int(out, load<std::int8_t>(d));
      break;
    case client::tc_smallint:
      put_int(out, load<std::int16_t>(d));
      break;
    case client::tc_integer:
    case client::tc_interval_d:
      put_int(out, load<std::int32_t>(d));
      break;
    case client::tc_bigint:
      put_int(out, load<std::int64_t>(d));
      break;
    case client::tc_numeric:
      put_text(out, cell);
      break;
    case client::tc_char:
    case client::tc_char_31:
    case client::tc_rowid: {
      // Line feeds would split the record; they travel as "^%".
      const char* p = d;
      const void* zero = std::memchr(d, 0, static_cast<std::size_t>(cell.length));
      const char* end = zero != nullptr ? static_cast<const char*>(zero) : d + cell.length;
      while (p < end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* stop = lf != nullptr ? lf : end;
        out.append(p, static_cast<std::size_t>(stop - p));
        if (lf == nullptr) break;
        put(out, "^%");
        p = lf + 1;
      }
      break;
    }
    case client::tc_float:
      put_e(out, load<float>(d), 6, 0);
      break;
    case client::tc_double:
      put_e(out, load<double>(d), 6, 0);
      break;
    case client::tc_date:
    case client::tc_datetime: {
      bool date = type == client::tc_date;
      DateParts p = split_epoch_millis(date ? static_cast<std::int64_t>(load<std::int32_t>(d)) * 86400000
                                            : load<std::int64_t>(d));
      put_int(out, shown_year(p.year), 4, true);
      out.push_back('-');
      put2(out, p.month);
      out.push_back('-');
      put2(out, p.day);
      if (!date) {
        out.push_back(' ');
        put_time_of_day(out, p.millis_of_day);
      }
      put_era(out, p.year, '|');
      return;
    }
    case client::tc_time: {
      std::int32_t v = load<std::int32_t>(d);
      put_int(out, v / 3600000, 2, true);
      out.push_back(':');
      put_int(out, v % 3600000 / 60000, 2, true);
      out.push_back(':');
      put_int(out, v % 60000 / 1000, 2, true);
      out.push_back('.');
      put_int(out, v % 1000, 3, true);
      break;
    }
    case client::tc_interval_d2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts p = micro_parts(v);
      if (v < 0) out.push_back('-');
      put_int(out, p.minutes_total / 60 / 24, 7, true);
      put_d2s_tail(out, p);
      break;
    }
    case client::tc_interval_h2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts p = micro_parts(v);
      std::int64_t hours = p.minutes_total / 60;
      if (v < 0) {
        put_int(out, -hours, 8, true);
      } else {
        put_int(out, hours, 7, true);
      }
      out.push_back(':');
      put_clock_tail(out, p.minutes_total % 60, p.seconds, p.micros);
      break;
    }
    case client::tc_interval_m2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts p = micro_parts(v);
      put_int(out, v < 0 ? -p.minutes_total : p.minutes_total, v < 0 ? 8 : 7, true);
      out.push_back(':');
      put2(out, p.seconds);
      out.push_back('.');
      put_int(out, p.micros, 6, true);
      break;
    }
    case client::tc_interval_s: {
      std::int64_t v = load<std::int64_t>(d);
      std::int64_t whole = v / 1000000;
      std::int64_t frac = v - whole * 1000000;
      put_int(out, whole, 9, true);
      out.push_back('.');
      put_int(out, frac < 0 ? -frac : frac, 6, true);
      break;
    }
    case client::tc_four_doubles:
      put_doubles(out, 'G', d, 4);
      break;
    case client::tc_point:
      put_doubles(out, 'P', d, 2);
      break;
    case client::tc_box:
      put_doubles(out, 'B', d, 4);
      break;
    default:
      put_interval32(out, type, load<std::int32_t>(d), '|');
      return;
  }
  out.push_back('|');
}

}  // namespace present
