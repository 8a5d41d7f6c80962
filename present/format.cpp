#include "present/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/type_codes.h"
#include "platform/control_text.h"

namespace present {

namespace {

using client::Cell;

template <typename T>
T load(const char* data, std::size_t offset = 0) {
  T v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

// The formatters write through a cursor into room the caller reserved
// (display_text_bound, export_text_bound): no check per byte.

char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char* put(char* p, char c) {
  *p = c;
  return p + 1;
}

constexpr char two_digits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Powers of ten up to 10^19, for counting digits.
constexpr std::uint64_t powers_of_ten[] = {1ULL,
                                           10ULL,
                                           100ULL,
                                           1000ULL,
                                           10000ULL,
                                           100000ULL,
                                           1000000ULL,
                                           10000000ULL,
                                           100000000ULL,
                                           1000000000ULL,
                                           10000000000ULL,
                                           100000000000ULL,
                                           1000000000000ULL,
                                           10000000000000ULL,
                                           100000000000000ULL,
                                           1000000000000000ULL,
                                           10000000000000000ULL,
                                           100000000000000000ULL,
                                           1000000000000000000ULL,
                                           10000000000000000000ULL};

// The digits of m: from its bit length (every 10 bits are about 3 digits),
// corrected by one comparison.
int decimal_digits(std::uint64_t m) {
  const int bits = 64 - __builtin_clzll(m | 1);
  const int guess = (bits * 1233) >> 12;  // bits * log10(2)
  return guess + ((m | 1) >= powers_of_ten[guess] ? 1 : 0);  // 0 has one digit too
}

// Exactly n digits of m (n its digit count), two at a time; in 32-bit steps
// where the value allows, which are cheaper than 64-bit ones.
char* put_digits(char* p, std::uint64_t m, int n) {
  char* end = p + n;
  char* at = end;
  while (m > 0xFFFFFFFFu) {
    auto low = static_cast<std::uint32_t>(m % 100000000);
    m /= 100000000;
    for (int i = 0; i < 4; ++i) {
      at -= 2;
      std::memcpy(at, two_digits + (low % 100) * 2, 2);
      low /= 100;
    }
  }
  auto v = static_cast<std::uint32_t>(m);
  while (v >= 100) {
    at -= 2;
    std::memcpy(at, two_digits + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10) {
    at -= 2;
    std::memcpy(at, two_digits + v * 2, 2);
  } else {
    *--at = static_cast<char>('0' + v);
  }
  return end;
}

// Decimal like printf "%*d" (zero false) or "%0*d" (zero true): the sign takes
// one of the places, zeros go between the sign and the digits.
char* put_int(char* p, std::int64_t v, int width = 0, bool zero = false) {
  const std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const int digits = decimal_digits(m);
  const int n = digits + (v < 0 ? 1 : 0);
  const int pad = width > n ? width - n : 0;
  if (!zero && pad > 0) {
    std::memset(p, ' ', static_cast<std::size_t>(pad));
    p += pad;
  }
  if (v < 0) *p++ = '-';
  if (zero && pad > 0) {
    std::memset(p, '0', static_cast<std::size_t>(pad));
    p += pad;
  }
  return put_digits(p, m, digits);
}

// Two-digit (or wider) zero-filled field, the common "%02d" case for non-negative values.
char* put2(char* p, std::int64_t v) {
  if (v >= 0 && v < 100) {
    std::memcpy(p, two_digits + v * 2, 2);
    return p + 2;
  }
  return put_int(p, v, 2, true);
}

// printf "%*.*e": std::to_chars gives the same correctly rounded digits as the
// C library for finite values; the rare non-finite ones go through snprintf.
char* put_e(char* p, double v, int precision, int width) {
  char buf[64];
  int n;
  if (std::isfinite(v)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
    n = static_cast<int>(r.ptr - buf);
  } else {
    n = std::snprintf(buf, sizeof buf, "%.*e", precision, v);
  }
  if (width > n) {
    std::memset(p, ' ', static_cast<std::size_t>(width - n));
    p += width - n;
  }
  std::memcpy(p, buf, static_cast<std::size_t>(n));
  return p + n;
}

// Up to 200 bytes as uppercase hex digits.
char* put_hex(char* p, const Cell& cell) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::int64_t n = cell.length < 200 ? cell.length : 200;
  for (std::int64_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(cell.data[i]);
    *p++ = hex[b >> 4];
    *p++ = hex[b & 15];
  }
  return p;
}

// A text value printed with "%s": it ends at its first zero byte.
char* put_text(char* p, const Cell& cell) {
  const void* zero = std::memchr(cell.data, 0, static_cast<std::size_t>(cell.length));
  std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - cell.data)
                                  : static_cast<std::size_t>(cell.length);
  std::memcpy(p, cell.data, n);
  return p + n;
}

// The same text with its control characters escaped, for a terminal.
char* put_escaped_text(char* p, const Cell& cell, platform::ControlEscape escape) {
  const void* zero = std::memchr(cell.data, 0, static_cast<std::size_t>(cell.length));
  std::size_t n = zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - cell.data)
                                  : static_cast<std::size_t>(cell.length);
  return platform::put_escaped(p, std::string_view(cell.data, n), escape);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

char* put_time_of_day(char* p, std::int32_t millis_of_day) {
  // Every field is in range: 0 to 23 hours, 59 minutes and seconds, 999 ms.
  const auto t = static_cast<std::uint32_t>(millis_of_day);
  const std::uint32_t ms = t % 1000;
  std::memcpy(p, two_digits + t / 3600000 * 2, 2);
  p[2] = ':';
  std::memcpy(p + 3, two_digits + t / 60000 % 60 * 2, 2);
  p[5] = ':';
  std::memcpy(p + 6, two_digits + t / 1000 % 60 * 2, 2);
  p[8] = '.';
  p[9] = static_cast<char>('0' + ms / 100);
  std::memcpy(p + 10, two_digits + ms % 100 * 2, 2);
  return p + 12;
}

char* put_era(char* p, std::int32_t year, char end) {
  // The system's own spellings of the era: kept byte for byte.
  p = put(p, year >= 1 ? " AD" : " BC");
  *p++ = end;
  return p;
}

bool date_format_in_use(const ConsoleSettings& s) {
  int y = s.year_position, m = s.month_position, d = s.day_position;
  auto in = [](int p) { return p >= 1 && p <= 3; };
  return in(y) && in(m) && in(d) && y != m && y != d && m != d;
}

// "%04d-%02d-%02d" with a year of four digits or more.
char* put_iso_date(char* p, std::int64_t shown_year, int month, int day) {
  if (shown_year >= 1000 && shown_year <= 9999) {
    p = put_digits(p, static_cast<std::uint64_t>(shown_year), 4);
  } else {
    p = put_int(p, shown_year, 4, true);
  }
  *p++ = '-';
  p = put2(p, month);
  *p++ = '-';
  return put2(p, day);
}

// The date part of the console's calendar text; the year is already era-adjusted.
char* put_display_date(char* p, std::int64_t shown_year, int month, int day, const ConsoleSettings& s) {
  if (!date_format_in_use(s)) return put_iso_date(p, shown_year, month, day);
  for (int position = 1; position <= 3; ++position) {
    if (position == 2) p = put(p, s.sep1);
    if (position == 3) p = put(p, s.sep2);
    if (s.year_position == position) {
      p = put_int(p, shown_year, 4, true);
    } else {
      p = put2(p, s.month_position == position ? month : day);
    }
  }
  return p;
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

char* put_clock_tail(char* p, std::int64_t minutes, std::int64_t seconds, std::int64_t micros) {
  p = put2(p, minutes);
  *p++ = ':';
  p = put2(p, seconds);
  *p++ = '.';
  return put_int(p, micros, 6, true);
}

// "%07d %02d:%02d:%02d.%06d" and its variants: the day count is formatted by the caller.
char* put_d2s_tail(char* p, const MicroParts& m) {
  std::int64_t hours_total = m.minutes_total / 60;
  *p++ = ' ';
  p = put2(p, hours_total % 24);
  *p++ = ':';
  return put_clock_tail(p, m.minutes_total % 60, m.seconds, m.micros);
}

char* put_zone_time(char* p, const char* data) {
  std::int64_t ms = load<std::int32_t>(data);
  std::int64_t zone = load<std::int16_t>(data, 4);
  std::int64_t t = (ms + zone * 60000) % 86400000;
  if (t < 0) t += 86400000;
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%d:%02d:%02.6g %c%02d:%02d", static_cast<int>(t / 3600000),
                        static_cast<int>(t % 3600000 / 60000), static_cast<double>(t % 60000) / 1000.0,
                        zone < 0 ? '-' : '+', static_cast<int>((zone < 0 ? -zone : zone) / 60),
                        static_cast<int>((zone < 0 ? -zone : zone) % 60));
  std::memcpy(p, buf, static_cast<std::size_t>(n));
  return p + n;
}

std::int64_t zoned_millis(const char* data) {
  __int128 micros = load<std::int64_t>(data);
  micros += static_cast<__int128>(load<std::int16_t>(data, 8)) * 60000000;
  return static_cast<std::int64_t>(micros / 1000);
}

char* put_doubles(char* p, char letter, const char* data, int count) {
  *p++ = letter;
  *p++ = '(';
  for (int i = 0; i < count; ++i) {
    if (i > 0) *p++ = ',';
    p = put_e(p, load<double>(data, 8 * static_cast<std::size_t>(i)), 16, 18);
  }
  *p++ = ')';
  return p;
}

// The 32-bit interval forms shared by display and export.
char* put_interval32(char* p, std::int32_t type, std::int64_t v) {
  std::int64_t m = v < 0 ? -v : v;
  switch (type) {
    case client::tc_interval_y2m:
      p = put_int(p, v / 12, 9);
      *p++ = '-';
      p = put2(p, m % 12);
      break;
    case client::tc_interval_d:
      p = put_int(p, v);
      break;
    case client::tc_interval_d2h:
      p = put_int(p, v / 24, 8);
      *p++ = ' ';
      p = put2(p, m % 24);
      break;
    case client::tc_interval_d2m:
      p = put_int(p, v / 1440, 7);
      *p++ = ' ';
      p = put2(p, m / 60 % 24);
      *p++ = ':';
      p = put2(p, m % 60);
      break;
    case client::tc_interval_h2m:
      p = put_int(p, v / 60, 8);
      *p++ = ':';
      p = put2(p, m % 60);
      break;
    default:  // INTERVAL_Y, _M, _H, _MI
      p = put_int(p, v, 10);
      break;
  }
  return p;
}

// Day counts between about the years -32000 and +2900000, in unsigned 32-bit
// arithmetic with multiplications in place of most divisions (the method of
// Neri and Schneider for the proleptic Gregorian calendar): the days are
// shifted by whole 400-year cycles so every number stays positive, and the
// year counts from March 1 so the leap day is the last day of a year.
constexpr std::uint32_t shifted_cycles = 82;
constexpr std::int64_t shift_days = 719468 + 146097 * std::int64_t{shifted_cycles};  // to 0000-03-01, then cycles
constexpr std::int64_t fast_first_day = -shift_days;
constexpr std::int64_t fast_last_day = (std::int64_t{1} << 30) - 1 - shift_days;

// False when the day count is outside that range.
bool civil_from_days_fast(std::int64_t days, DateParts& parts) {
  if (days < fast_first_day || days > fast_last_day) return false;
  const auto n = static_cast<std::uint32_t>(days + shift_days);
  const std::uint32_t n1 = 4 * n + 3;
  const std::uint32_t century = n1 / 146097;
  const std::uint32_t day_of_century = n1 % 146097 / 4;
  const std::uint32_t n2 = 4 * day_of_century + 3;
  const std::uint64_t p2 = std::uint64_t{2939745} * n2;
  const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32);
  const std::uint32_t day_of_year = static_cast<std::uint32_t>(p2) / 2939745 / 4;
  const std::uint32_t n3 = 2141 * day_of_year + 197913;
  const std::uint32_t month = n3 >> 16;  // 3 (March) to 14 (February)
  const std::uint32_t day = (n3 & 0xFFFF) / 2141 + 1;
  const bool january_or_february = day_of_year >= 306;
  parts.year = static_cast<std::int32_t>(static_cast<std::int64_t>(100 * century + year_of_century) -
                                         400 * std::int64_t{shifted_cycles} + (january_or_february ? 1 : 0));
  parts.month = static_cast<int>(january_or_february ? month - 12 : month);
  parts.day = static_cast<int>(day);
  return true;
}

}  // namespace

const char* short_column_name(const char* name) {
  if (const char* percent = std::strchr(name, '%')) return percent + 1;
  if (const char* dot = std::strchr(name, '.')) return dot + 1;
  return name;
}

DateParts split_epoch_millis(std::int64_t millis) {
  std::int64_t days = floor_div(millis, 86400000);
  std::int64_t rest = millis % 86400000;  // days * 86400000 itself can overflow at the ends of the range
  DateParts parts;
  parts.millis_of_day = static_cast<std::int32_t>(rest < 0 ? rest + 86400000 : rest);
  if (civil_from_days_fast(days, parts)) return parts;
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

namespace {

// Where a cell's text goes. The console and its spool copy differ for a few
// types; export files have layouts of their own for most.
enum class Form { console, spool, file };

// A text value in an export record: it ends at its first zero byte, and line
// feeds, which would split the record, travel as "^%".
char* put_record_text(char* p, const Cell& cell) {
  const char* at = cell.data;
  const void* zero = std::memchr(at, 0, static_cast<std::size_t>(cell.length));
  const char* end = zero != nullptr ? static_cast<const char*>(zero) : at + cell.length;
  while (at < end) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* stop = lf != nullptr ? lf : end;
    std::memcpy(p, at, static_cast<std::size_t>(stop - at));
    p += stop - at;
    if (lf == nullptr) break;
    p = put(p, "^%");  // the system's own spelling of a line feed in a record: kept as it is
    at = lf + 1;
  }
  return p;
}

// How the leading count of an INTERVAL_D2S, _H2S or _M2S (days, hours or
// minutes, seven digits) carries the value's sign.
enum class LeadSign {
  column,            // "-" or " " before the digits
  minus,             // "-" before the digits, nothing for a positive value
  negated,           // a negative value as a negative number of eight places
  negated_or_blank,  // the same, a positive value after a blank
};

char* put_lead_count(char* p, std::int64_t count, bool negative, LeadSign sign) {
  if (negative && (sign == LeadSign::negated || sign == LeadSign::negated_or_blank)) {
    return put_int(p, -count, 8, true);
  }
  if (negative) {
    *p++ = '-';
  } else if (sign == LeadSign::column || sign == LeadSign::negated_or_blank) {
    *p++ = ' ';
  }
  return put_int(p, count, 7, true);
}

// Types without a text form: their values show their bytes in hex, in every form.
bool has_no_text_form(std::int32_t type) {
  return type < 0 || type > client::tc_rowid || type == client::tc_empty || type == client::tc_rowversion ||
         (type >= client::tc_polyline && type <= client::tc_strem);
}

// A fixed-width value of another length than its type's: its bytes show too.
bool has_wrong_width(const Cell& cell, std::int32_t type) {
  return cell.length > 0 && !client::has_type_width(type, cell.length);
}

// The hex form: "<", the hex digits, ">" and the form's end.
char* put_bytes(char* p, const Cell& cell, char end) {
  *p++ = '<';
  p = put_hex(p, cell);
  *p++ = '>';
  return put(p, end);
}

// "%02d:%02d:%02d.%03d" of a TIME's milliseconds.
char* put_time_value(char* p, std::int32_t v) {
  p = put_int(p, v / 3600000, 2, true);
  *p++ = ':';
  p = put_int(p, v % 3600000 / 60000, 2, true);
  *p++ = ':';
  p = put_int(p, v % 60000 / 1000, 2, true);
  *p++ = '.';
  return put_int(p, v % 1000, 3, true);
}

// DATE, TIMESTAMP and TIMESTAMP WITH TIME ZONE: the date (on the console as
// DATE_FORMAT says), the time of day, the era with the form's end, then the
// zone and a blank.
template <Form F>
char* put_calendar(char* p, const char* d, std::int32_t type, const ConsoleSettings* settings) {
  constexpr bool to_file = F == Form::file;
  const bool date = type == client::tc_date;
  const bool zoned = type == client::tc_datetime_tz;
  DateParts parts = split_epoch_millis(date    ? static_cast<std::int64_t>(load<std::int32_t>(d)) * 86400000
                                       : zoned ? zoned_millis(d)
                                               : load<std::int64_t>(d));
  const std::int64_t year = shown_year(parts.year);
  if constexpr (to_file) {
    p = put_iso_date(p, year, parts.month, parts.day);
  } else {
    p = put_display_date(p, year, parts.month, parts.day, *settings);
  }
  if (!date) {
    if (!to_file && date_format_in_use(*settings)) p = put(p, settings->sep3);
    *p++ = ' ';
    p = put_time_of_day(p, parts.millis_of_day);
  }
  p = put_era(p, parts.year, to_file ? '|' : ' ');
  if (zoned) {
    std::int64_t zone = load<std::int16_t>(d, 8);
    *p++ = zone < 0 ? '-' : '+';
    if (zone < 0) zone = -zone;
    p = put2(p, zone / 60);
    *p++ = ':';
    p = put2(p, zone % 60);
    *p++ = ' ';
  }
  return p;
}

// The text of the fixed-width values every form writes alike but for the
// signs and widths of some intervals, without the end that follows it.
template <Form F>
char* put_common_value(char* p, const char* d, std::int32_t type) {
  constexpr bool to_file = F == Form::file;
  switch (type) {
    case client::tc_tinyint:
      return put_int(p, load<std::int8_t>(d));
    case client::tc_smallint:
      return put_int(p, load<std::int16_t>(d));
    case client::tc_integer:
    case client::tc_interval_d:
      return put_int(p, load<std::int32_t>(d));
    case client::tc_bigint:
      return put_int(p, load<std::int64_t>(d));
    case client::tc_double:
      return put_e(p, load<double>(d), 6, 0);
    case client::tc_time:
      return put_time_value(p, load<std::int32_t>(d));
    case client::tc_interval_d2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts m = micro_parts(v);
      constexpr LeadSign sign = F == Form::console ? LeadSign::column
                                : F == Form::spool ? LeadSign::negated_or_blank
                                                   : LeadSign::minus;
      p = put_lead_count(p, m.minutes_total / 60 / 24, v < 0, sign);
      return put_d2s_tail(p, m);
    }
    case client::tc_interval_h2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts m = micro_parts(v);
      p = put_lead_count(p, m.minutes_total / 60, v < 0, to_file ? LeadSign::negated : LeadSign::column);
      *p++ = ':';
      return put_clock_tail(p, m.minutes_total % 60, m.seconds, m.micros);
    }
    case client::tc_interval_m2s: {
      std::int64_t v = load<std::int64_t>(d);
      MicroParts m = micro_parts(v);
      p = put_lead_count(p, m.minutes_total, v < 0, to_file ? LeadSign::negated : LeadSign::negated_or_blank);
      *p++ = ':';
      p = put2(p, m.seconds);
      *p++ = '.';
      return put_int(p, m.micros, 6, true);
    }
    case client::tc_interval_s: {
      std::int64_t v = load<std::int64_t>(d);
      std::int64_t whole = v / 1000000;
      std::int64_t frac = v - whole * 1000000;
      p = put_int(p, whole, to_file ? 9 : 0, true);
      *p++ = '.';
      return put_int(p, frac < 0 ? -frac : frac, 6, true);
    }
    case client::tc_four_doubles:
      return put_doubles(p, 'G', d, 4);
    case client::tc_point:
      return put_doubles(p, 'P', d, 2);
    case client::tc_box:
      return put_doubles(p, 'B', d, 4);
    default:  // the remaining 32-bit intervals
      return put_interval32(p, type, load<std::int32_t>(d));
  }
}

// The console's text of one cell, F being the screen or the spool copy. A
// value is followed by a blank, but for the texts that are the value's own
// bytes and the few cases marked below. With Escaped (the screen of a
// terminal) the bytes a value brings from the server are written with their
// controls escaped as `escape` says; the console's own texts never hold any.
template <Form F, bool Escaped = false>
char* write_display_form(char* p, const Cell& cell, std::int32_t type, const ConsoleSettings& settings,
                         platform::ControlEscape escape = platform::ControlEscape::none) {
  static_assert(F != Form::file && (!Escaped || F == Form::console));
  auto text = [&](char* at) {
    if constexpr (Escaped) {
      return put_escaped_text(at, cell, escape);
    } else {
      return put_text(at, cell);
    }
  };
  // Types that show a marker of their own whatever the cell holds; the
  // markers here and below are the system's own spellings, kept byte for byte.
  switch (type) {
    case client::tc_null:
      return put(p, "<NULL> ");
    case client::tc_binary:
      return put(p, "<BINARY> ");
    case client::tc_blob:
      return put(p, "<BLOB> ");
    default:
      break;
  }
  if (has_no_text_form(type) || has_wrong_width(cell, type)) {
    return cell.length <= 0 ? put(p, "<NULL> ") : put_bytes(p, cell, ' ');
  }
  if (cell.length <= 0) {
    p = put(p, settings.null_text);
    if (type == client::tc_guid) *p++ = ' ';
    return p;
  }
  const char* d = cell.data;
  switch (type) {
    // The value's own text, with no blank behind it.
    case client::tc_numeric:
    case client::tc_char:
    case client::tc_char_31:
    case client::tc_clob:
    case client::tc_rowid:
      return text(p);
    case client::tc_time_tz:
      return put_zone_time(p, d);
    case client::tc_date:
    case client::tc_datetime:
    case client::tc_datetime_tz:
      return put_calendar<F>(p, d, type, &settings);
    case client::tc_boolean:
      if constexpr (Escaped) {
        p = platform::put_escaped(p, std::string_view(d, 1), escape);
      } else {
        *p++ = d[0];
      }
      break;
    case client::tc_bigint:
      p = put_int(p, load<std::int64_t>(d));
      if constexpr (F == Form::spool) return p;  // no blank behind a BIGINT in the spool copy
      break;
    case client::tc_float: {
      const float f = load<float>(d);
      if (std::isfinite(f)) {
        p = put_e(p, f, 6, 0);
        break;
      }
      // The system's own spellings, NaN shown as "-Infinity": kept as they are.
      p = put(p, f > 0 ? "Infinity" : "-Infinity");
      if constexpr (F == Form::console) return p;    // no blank behind it on the screen
      break;
    }
    case client::tc_guid:
      *p++ = '<';
      p = text(p);
      *p++ = '>';
      break;
    default:
      p = put_common_value<F>(p, d, type);
      break;
  }
  *p++ = ' ';
  return p;
}

// The export text of one cell: every field ends with "|", and the texts
// carry their line feeds as "^%".
char* write_record_form(char* p, const Cell& cell, std::int32_t type) {
  // Types that are written as a marker of their own whatever the cell holds
  // (the system's own spellings, kept byte for byte).
  switch (type) {
    case client::tc_clob:
      return put(p, "<CLOB>|");
    case client::tc_binary:
      return put(p, "<BINARY>|");
    case client::tc_blob:
      return put(p, "<BLOB>|");
    default:
      break;
  }
  // A NULL column, a zone and a GUID have no text form in a record either.
  if (has_no_text_form(type) || type == client::tc_null || type == client::tc_time_tz ||
      type == client::tc_datetime_tz || type == client::tc_guid || has_wrong_width(cell, type)) {
    return put_bytes(p, cell, '|');
  }
  if (cell.length <= 0) return put(p, '|');
  const char* d = cell.data;
  switch (type) {
    case client::tc_numeric:
      p = put_text(p, cell);
      break;
    case client::tc_char:
    case client::tc_char_31:
    case client::tc_rowid:
      p = put_record_text(p, cell);
      break;
    case client::tc_date:
    case client::tc_datetime:
      return put_calendar<Form::file>(p, d, type, nullptr);
    case client::tc_boolean:
      *p++ = d[0];
      break;
    case client::tc_float:
      p = put_e(p, load<float>(d), 6, 0);
      break;
    default:
      p = put_common_value<Form::file>(p, d, type);
      break;
  }
  *p++ = '|';
  return p;
}

}  // namespace

char* write_display_cell(char* p, client::Row row, int column, std::int32_t type, const ConsoleSettings& settings,
                         CellTarget target) {
  return target == CellTarget::spool ? write_display_form<Form::spool>(p, row[column], type, settings)
                                     : write_display_form<Form::console>(p, row[column], type, settings);
}

char* write_shown_cell(char* p, client::Row row, int column, std::int32_t type, const ConsoleSettings& settings,
                       platform::ControlEscape escape) {
  if (escape == platform::ControlEscape::none) {
    return write_display_form<Form::console>(p, row[column], type, settings);
  }
  return write_display_form<Form::console, true>(p, row[column], type, settings, escape);
}

char* write_export_cell(char* p, client::Row row, int column, std::int32_t type) {
  return write_record_form(p, row[column], type);
}

namespace {

// Writes through `write` into the string, in room of `bound` bytes.
template <typename Write>
void append_through(std::string& out, std::size_t bound, Write write) {
  const std::size_t at = out.size();
  out.resize(at + bound);
  char* end = write(out.data() + at);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

void format_display_cell(std::string& out, client::Row row, int column, std::int32_t type,
                         const ConsoleSettings& settings, CellTarget target) {
  append_through(out, display_text_bound(row[column], display_room(settings)),
                 [&](char* p) { return write_display_cell(p, row, column, type, settings, target); });
}

void format_export_cell(std::string& out, client::Row row, int column, std::int32_t type) {
  append_through(out, export_text_bound(row[column]), [&](char* p) { return write_export_cell(p, row, column, type); });
}

}  // namespace present
