#include "present/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "client/type_codes.h"

namespace present {
namespace {

// Host-order bytes of a value, as the client leaves them in a cell.
template <typename T>
std::string bytes_of(T v) {
  std::string b(sizeof v, '\0');
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}
std::string zoned(std::int32_t ms, std::int16_t zone) { return bytes_of(ms) + bytes_of(zone); }
std::string zoned64(std::int64_t us, std::int16_t zone) { return bytes_of(us) + bytes_of(zone); }

// The export's hex form, written out independently of the formatter.
std::string hex_export(const std::string& bytes) {
  std::string h = "<";
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    h += two;
  }
  return h + ">|";
}

// One cell, with the zero byte the client keeps behind every value.
struct OneCell {
  explicit OneCell(std::string bytes, std::int64_t length) : storage(std::move(bytes)) {
    storage.push_back('\0');
    cell.length = length;
    cell.data = storage.data();
  }
  std::string storage;
  client::Cell cell;
};

std::string display(std::int32_t type, const std::string& bytes, const ConsoleSettings& settings = {},
                    CellTarget target = CellTarget::console) {
  OneCell c(bytes, static_cast<std::int64_t>(bytes.size()));
  std::string out = "#";  // formatters append; the marker shows nothing before is touched
  format_display_cell(out, &c.cell, 0, type, settings, target);
  return out.substr(1);
}

std::string exported(std::int32_t type, const std::string& bytes) {
  OneCell c(bytes, static_cast<std::int64_t>(bytes.size()));
  std::string out = "#";
  format_export_cell(out, &c.cell, 0, type);
  return out.substr(1);
}

struct Case {
  const char* what;
  std::int32_t type;
  std::string bytes;
  std::string display;
  std::string exported;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(display(c.type, c.bytes), c.display);
    EXPECT_EQ(exported(c.type, c.bytes), c.exported);
  }
}

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

TEST(FormatCell, NullRuleAndItsExceptions) {
  check({
      {"empty CHAR is NULL", client::tc_char, "", "<NULL>", "|"},
      {"NULL INTEGER", client::tc_integer, "", "<NULL>", "|"},
      {"NULL DATE", client::tc_date, "", "<NULL>", "|"},
      {"NULL type column, value present", client::tc_null, "ab", "<NULL> ", "<6162>|"},
      {"NULL type column, NULL cell", client::tc_null, "", "<NULL> ", "<>|"},
      {"NULL GUID keeps a blank", client::tc_guid, "", "<NULL> ", "<>|"},
      {"NULL BINARY", client::tc_binary, "", "<BINARY> ", "<BINARY>|"},
      {"NULL BLOB", client::tc_blob, "", "<BLOB> ", "<BLOB>|"},
      {"NULL CLOB", client::tc_clob, "", "<NULL>", "<CLOB>|"},
      {"NULL ROWVERSION", client::tc_rowversion, "", "<NULL> ", "<>|"},
      {"NULL TIME WITH TIME ZONE", client::tc_time_tz, "", "<NULL>", "<>|"},
      {"NULL DATETIME WITH TIME ZONE", client::tc_datetime_tz, "", "<NULL>", "<>|"},
  });
  ConsoleSettings s;
  s.null_text = "(nil)";
  EXPECT_EQ(display(client::tc_integer, "", s), "(nil)");
  EXPECT_EQ(display(client::tc_guid, "", s), "(nil) ");
  EXPECT_EQ(display(client::tc_empty, "", s), "<NULL> ");

  // A negative length is NULL too.
  OneCell c("abc", -1);
  std::string out;
  format_display_cell(out, &c.cell, 0, client::tc_char, ConsoleSettings{});
  EXPECT_EQ(out, "<NULL>");
}

TEST(FormatCell, IntegersTextsAndMarkers) {
  check({
      {"BOOLEAN", client::tc_boolean, "T", "T ", "T|"},
      {"TINYINT", client::tc_tinyint, bytes_of<std::int8_t>(-128), "-128 ", "-128|"},
      {"SMALLINT", client::tc_smallint, bytes_of<std::int16_t>(-32768), "-32768 ", "-32768|"},
      {"INTEGER", client::tc_integer, bytes_of<std::int32_t>(5), "5 ", "5|"},
      {"INTEGER min", client::tc_integer, bytes_of<std::int32_t>(INT32_MIN), "-2147483648 ", "-2147483648|"},
      {"BIGINT min", client::tc_bigint, bytes_of<std::int64_t>(INT64_MIN), "-9223372036854775808 ",
       "-9223372036854775808|"},
      {"BIGINT max", client::tc_bigint, bytes_of<std::int64_t>(INT64_MAX), "9223372036854775807 ",
       "9223372036854775807|"},
      {"NUMERIC as received", client::tc_numeric, "-12.50", "-12.50", "-12.50|"},
      {"CHAR", client::tc_char, "abc", "abc", "abc|"},
      {"CHAR line feeds", client::tc_char, "a\nb\n", "a\nb\n", "a^%b^%|"},
      {"code 31", client::tc_char_31, "x\ny", "x\ny", "x^%y|"},
      {"ROWID", client::tc_rowid, "r\n", "r\n", "r^%|"},
      {"text stops at a zero byte", client::tc_char, std::string("ab\0cd", 5), "ab", "ab|"},
      {"CLOB", client::tc_clob, "long\ntext", "long\ntext", "<CLOB>|"},
      {"BINARY", client::tc_binary, "\x01\x02", "<BINARY> ", "<BINARY>|"},
      {"BLOB", client::tc_blob, "\x01\x02", "<BLOB> ", "<BLOB>|"},
      {"GUID", client::tc_guid, "12-ab", "<12-ab> ", "<31322D6162>|"},
      {"ROWVERSION", client::tc_rowversion, "\x01\xAB", "<01AB> ", "<01AB>|"},
      {"EMPTY", client::tc_empty, "\xff", "<FF> ", "<FF>|"},
      {"POLYLINE", client::tc_polyline, "\x10", "<10> ", "<10>|"},
      {"code 40", 40, "\x0a", "<0A> ", "<0A>|"},
      {"STREM", client::tc_strem, std::string("\0\x01", 2), "<0001> ", "<0001>|"},
      {"code 46", 46, "\x7f", "<7F> ", "<7F>|"},
      {"code -3", -3, "\x80", "<80> ", "<80>|"},
  });
}

TEST(FormatCell, HexFormStopsAt200Bytes) {
  std::string value(201, '\xab');
  std::string hex200;
  for (int i = 0; i < 200; ++i) hex200 += "AB";
  EXPECT_EQ(display(client::tc_rowversion, value), "<" + hex200 + "> ");
  EXPECT_EQ(exported(client::tc_rowversion, value), "<" + hex200 + ">|");
}

TEST(FormatCell, FixedWidthValueOfTheWrongLengthShowsInHex) {
  check({
      {"short INTEGER", client::tc_integer, "\x01\x02", "<0102> ", "<0102>|"},
      {"long BIGINT", client::tc_bigint, std::string(9, '\x01'), "<010101010101010101> ",
       "<010101010101010101>|"},
      {"short POINT", client::tc_point, std::string(8, '\0'), "<0000000000000000> ", "<0000000000000000>|"},
      {"short DATETIME WITH TIME ZONE", client::tc_datetime_tz, std::string(8, '\0'), "<0000000000000000> ",
       "<0000000000000000>|"},
  });
}

TEST(FormatCell, FloatingPoint) {
  check({
      {"FLOAT", client::tc_float, bytes_of(1.5f), "1.500000e+00 ", "1.500000e+00|"},
      {"FLOAT widened", client::tc_float, bytes_of(0.1f), "1.000000e-01 ", "1.000000e-01|"},
      {"FLOAT +inf", client::tc_float, bytes_of(std::numeric_limits<float>::infinity()), "Infinity", "inf|"},
      {"FLOAT -inf", client::tc_float, bytes_of(-std::numeric_limits<float>::infinity()), "-Infinity", "-inf|"},
      {"FLOAT NaN", client::tc_float, bytes_of(std::numeric_limits<float>::quiet_NaN()), "-Infinity", "nan|"},
      {"DOUBLE", client::tc_double, bytes_of(-123456.789), "-1.234568e+05 ", "-1.234568e+05|"},
      {"DOUBLE tiny", client::tc_double, bytes_of(5e-324), "4.940656e-324 ", "4.940656e-324|"},
      {"DOUBLE inf", client::tc_double, bytes_of(inf), "inf ", "inf|"},
      {"DOUBLE NaN", client::tc_double, bytes_of(nan_value), "nan ", "nan|"},
      {"POINT", client::tc_point, bytes_of(1.0) + bytes_of(-0.5),
       "P(1.0000000000000000e+00,-5.0000000000000000e-01) ", "P(1.0000000000000000e+00,-5.0000000000000000e-01)|"},
      {"POINT inf", client::tc_point, bytes_of(inf) + bytes_of(nan_value),
       "P(               inf,               nan) ", "P(               inf,               nan)|"},
      {"BOX", client::tc_box, bytes_of(1.0) + bytes_of(2.0) + bytes_of(3.0) + bytes_of(4.0),
       "B(1.0000000000000000e+00,2.0000000000000000e+00,3.0000000000000000e+00,4.0000000000000000e+00) ",
       "B(1.0000000000000000e+00,2.0000000000000000e+00,3.0000000000000000e+00,4.0000000000000000e+00)|"},
      {"code 35", client::tc_four_doubles, bytes_of(0.0) + bytes_of(-0.0) + bytes_of(1e300) + bytes_of(2.5),
       "G(0.0000000000000000e+00,-0.0000000000000000e+00,1.0000000000000001e+300,2.5000000000000000e+00) ",
       "G(0.0000000000000000e+00,-0.0000000000000000e+00,1.0000000000000001e+300,2.5000000000000000e+00)|"},
  });
}

// The fast double text must be byte-identical to the C library's "%e" and
// "%18.16e", including rounding of exact ties.
TEST(FormatCell, DoubleTextsMatchTheCLibrary) {
  std::mt19937_64 rng(12345);
  std::vector<double> values = {0.0, -0.0, 1048576.5, 0.125, 2.5, 9.9999995, 1e-310, 1.7976931348623157e308,
                                123456.5, 1.0000005, 0.5};
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 100000000)) / 64.0);
  }
  for (double v : values) {
    char want[80];
    std::snprintf(want, sizeof want, "%e ", v);
    ASSERT_EQ(display(client::tc_double, bytes_of(v)), want) << v;
    double four[4] = {v, -v, v / 3, v * 7};
    char box[200];
    std::snprintf(box, sizeof box, "B(%18.16e,%18.16e,%18.16e,%18.16e)|", four[0], four[1], four[2], four[3]);
    std::string bytes(reinterpret_cast<const char*>(four), sizeof four);
    ASSERT_EQ(exported(client::tc_box, bytes), box) << v;
  }
}

TEST(FormatCell, DatesAndTimes) {
  const std::int64_t day = 86400000;
  check({
      {"DATE 0", client::tc_date, bytes_of<std::int32_t>(0), "1970-01-01 AD ", "1970-01-01 AD|"},
      {"DATE -1", client::tc_date, bytes_of<std::int32_t>(-1), "1969-12-31 AD ", "1969-12-31 AD|"},
      {"DATE year 0", client::tc_date, bytes_of<std::int32_t>(-719528), "0001-01-01 BC ", "0001-01-01 BC|"},
      {"DATE 0001-01-01", client::tc_date, bytes_of<std::int32_t>(-719162), "0001-01-01 AD ", "0001-01-01 AD|"},
      {"DATE last day of year 0", client::tc_date, bytes_of<std::int32_t>(-719163), "0001-12-31 BC ",
       "0001-12-31 BC|"},
      {"DATE year -44", client::tc_date, bytes_of<std::int32_t>(-735599), "0045-01-01 BC ", "0045-01-01 BC|"},
      {"DATE leap day", client::tc_date, bytes_of<std::int32_t>(11016), "2000-02-29 AD ", "2000-02-29 AD|"},
      {"DATE far future", client::tc_date, bytes_of<std::int32_t>(INT32_MAX), "5881580-07-11 AD ",
       "5881580-07-11 AD|"},
      {"DATETIME", client::tc_datetime, bytes_of<std::int64_t>(1625490062003), "2021-07-05 13:01:02.003 AD ",
       "2021-07-05 13:01:02.003 AD|"},
      {"DATETIME -1", client::tc_datetime, bytes_of<std::int64_t>(-1), "1969-12-31 23:59:59.999 AD ",
       "1969-12-31 23:59:59.999 AD|"},
      {"DATETIME BC", client::tc_datetime, bytes_of<std::int64_t>(-719528 * day + 3723004),
       "0001-01-01 01:02:03.004 BC ", "0001-01-01 01:02:03.004 BC|"},
      {"DATETIME WITH TIME ZONE +", client::tc_datetime_tz, zoned64(1625490062003000, 90),
       "2021-07-05 14:31:02.003 AD +01:30 ", hex_export(zoned64(1625490062003000, 90))},
      {"DATETIME WITH TIME ZONE -", client::tc_datetime_tz, zoned64(0, -330), "1969-12-31 18:30:00.000 AD -05:30 ",
       "<0000000000000000B6FE>|"},
      {"TIME", client::tc_time, bytes_of<std::int32_t>(45296789), "12:34:56.789 ", "12:34:56.789|"},
      {"TIME negative parts", client::tc_time, bytes_of<std::int32_t>(-3723004), "-1:-2:-3.-04 ",
       "-1:-2:-3.-04|"},
      {"TIME WITH TIME ZONE", client::tc_time_tz, zoned(84600000, 60), "0:30:00 +01:00", hex_export(zoned(84600000, 60))},
      {"TIME WITH TIME ZONE fraction", client::tc_time_tz, zoned(7250, -90), "22:30:7.25 -01:30",
       "<521C0000A6FF>|"},
  });
}

TEST(FormatCell, DateFormatOrdersAndSeparators) {
  struct FormatCase {
    int y, m, d;
    const char *s1, *s2, *s3;
    std::string date, datetime;
  };
  const std::int32_t days = 18813;  // 2021-07-05
  const std::int64_t millis = 1625490062003;
  const FormatCase cases[] = {
      {1, 2, 3, "/", "/", ",", "2021/07/05 AD ", "2021/07/05, 13:01:02.003 AD "},
      {3, 2, 1, ".", ".", "", "05.07.2021 AD ", "05.07.2021 13:01:02.003 AD "},
      {2, 1, 3, "-", "~", "T", "07-2021~05 AD ", "07-2021~05T 13:01:02.003 AD "},
      {2, 3, 1, "", "", "", "05202107 AD ", "05202107 13:01:02.003 AD "},
      // Not a permutation: the fixed form, separators unused.
      {1, 1, 3, "/", "/", ",", "2021-07-05 AD ", "2021-07-05 13:01:02.003 AD "},
      {0, 0, 0, "/", "/", ",", "2021-07-05 AD ", "2021-07-05 13:01:02.003 AD "},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.date);
    ConsoleSettings s;
    s.year_position = c.y;
    s.month_position = c.m;
    s.day_position = c.d;
    s.sep1 = c.s1;
    s.sep2 = c.s2;
    s.sep3 = c.s3;
    EXPECT_EQ(display(client::tc_date, bytes_of(days), s), c.date);
    EXPECT_EQ(display(client::tc_datetime, bytes_of(millis), s), c.datetime);
    EXPECT_EQ(exported(client::tc_datetime, bytes_of(millis)), "2021-07-05 13:01:02.003 AD|");
  }
  ConsoleSettings s;
  s.year_position = 3;
  s.month_position = 2;
  s.day_position = 1;
  s.sep1 = s.sep2 = ".";
  EXPECT_EQ(display(client::tc_date, bytes_of<std::int32_t>(-719528), s), "01.01.0001 BC ");
}

TEST(FormatCell, Intervals) {
  const std::int64_t us_day = 86400000000, us_hour = 3600000000, us_min = 60000000;
  const std::int64_t d2s = -(us_day + us_hour + us_min + 1000000 + 1);
  check({
      {"Y", client::tc_interval_y, bytes_of<std::int32_t>(-3), "        -3 ", "        -3|"},
      {"M", client::tc_interval_m, bytes_of<std::int32_t>(14), "        14 ", "        14|"},
      {"H", client::tc_interval_h, bytes_of<std::int32_t>(INT32_MIN), "-2147483648 ", "-2147483648|"},
      {"MI", client::tc_interval_mi, bytes_of<std::int32_t>(7), "         7 ", "         7|"},
      {"Y2M -14", client::tc_interval_y2m, bytes_of<std::int32_t>(-14), "       -1-02 ", "       -1-02|"},
      {"Y2M -5", client::tc_interval_y2m, bytes_of<std::int32_t>(-5), "        0-05 ", "        0-05|"},
      {"Y2M min", client::tc_interval_y2m, bytes_of<std::int32_t>(INT32_MIN), "-178956970-08 ",
       "-178956970-08|"},
      {"D", client::tc_interval_d, bytes_of<std::int32_t>(-9), "-9 ", "-9|"},
      {"D2H", client::tc_interval_d2h, bytes_of<std::int32_t>(-25), "      -1 01 ", "      -1 01|"},
      {"D2M", client::tc_interval_d2m, bytes_of<std::int32_t>(1441 + 60), "      1 01:01 ", "      1 01:01|"},
      {"D2M negative under a day", client::tc_interval_d2m, bytes_of<std::int32_t>(-61), "      0 01:01 ",
       "      0 01:01|"},
      {"H2M", client::tc_interval_h2m, bytes_of<std::int32_t>(-125), "      -2:05 ", "      -2:05|"},
      {"D2S", client::tc_interval_d2s, bytes_of(us_day * 3 + 5), " 0000003 00:00:00.000005 ",
       "0000003 00:00:00.000005|"},
      {"D2S negative", client::tc_interval_d2s, bytes_of(d2s), "-0000001 01:01:01.000001 ",
       "-0000001 01:01:01.000001|"},
      {"D2S negative under a day", client::tc_interval_d2s, bytes_of(-us_hour), "-0000000 01:00:00.000000 ",
       "-0000000 01:00:00.000000|"},
      {"D2S min", client::tc_interval_d2s, bytes_of<std::int64_t>(INT64_MIN), "-106751991 04:00:54.775808 ",
       "-106751991 04:00:54.775808|"},
      {"H2S", client::tc_interval_h2s, bytes_of(25 * us_hour + 61000001), " 0000025:01:01.000001 ",
       "0000025:01:01.000001|"},
      {"H2S negative", client::tc_interval_h2s, bytes_of(-(25 * us_hour + 61000001)), "-0000025:01:01.000001 ",
       "-0000025:01:01.000001|"},
      {"H2S negative under an hour", client::tc_interval_h2s, bytes_of(-us_min), "-0000000:01:00.000000 ",
       "00000000:01:00.000000|"},
      {"M2S", client::tc_interval_m2s, bytes_of(61 * us_min + 2), " 0000061:00.000002 ", "0000061:00.000002|"},
      {"M2S negative", client::tc_interval_m2s, bytes_of(-(61 * us_min + 2)), "-0000061:00.000002 ",
       "-0000061:00.000002|"},
      {"M2S negative under a minute", client::tc_interval_m2s, bytes_of<std::int64_t>(-1500000),
       "00000000:01.500000 ", "00000000:01.500000|"},
      {"S", client::tc_interval_s, bytes_of<std::int64_t>(-61500000), "-61.500000 ", "-00000061.500000|"},
      {"S negative under a second", client::tc_interval_s, bytes_of<std::int64_t>(-5), "0.000005 ",
       "000000000.000005|"},
  });
}

TEST(FormatCell, SpoolCopyDiffersInThreePlaces) {
  struct SpoolCase {
    const char* what;
    std::int32_t type;
    std::string bytes;
    std::string console, spool;
  };
  const std::int64_t us_hour = 3600000000;
  const SpoolCase cases[] = {
      {"FLOAT +inf", client::tc_float, bytes_of(std::numeric_limits<float>::infinity()), "Infinity", "Infinity "},
      {"FLOAT NaN", client::tc_float, bytes_of(std::numeric_limits<float>::quiet_NaN()), "-Infinity",
       "-Infinity "},
      {"FLOAT finite", client::tc_float, bytes_of(2.0f), "2.000000e+00 ", "2.000000e+00 "},
      {"BIGINT", client::tc_bigint, bytes_of<std::int64_t>(-7), "-7 ", "-7"},
      {"D2S under a day", client::tc_interval_d2s, bytes_of(-us_hour), "-0000000 01:00:00.000000 ",
       "00000000 01:00:00.000000 "},
      {"D2S two days", client::tc_interval_d2s, bytes_of(-49 * us_hour), "-0000002 01:00:00.000000 ",
       "-0000002 01:00:00.000000 "},
      {"D2S positive", client::tc_interval_d2s, bytes_of(us_hour), " 0000000 01:00:00.000000 ",
       " 0000000 01:00:00.000000 "},
      {"INTEGER", client::tc_integer, bytes_of<std::int32_t>(3), "3 ", "3 "},
      {"NULL BIGINT", client::tc_bigint, "", "<NULL>", "<NULL>"},
  };
  for (const SpoolCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(display(c.type, c.bytes, {}, CellTarget::console), c.console);
    EXPECT_EQ(display(c.type, c.bytes, {}, CellTarget::spool), c.spool);
  }
}

// Forward count of days from a civil date, written without the era trick the
// converter uses: whole 400-year cycles, then the years and months one by one.
std::int64_t days_from_civil_by_counting(std::int64_t y, int m, int d) {
  auto leap = [](std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
  std::int64_t cycles = y >= 0 ? y / 400 : -((-y + 399) / 400);
  std::int64_t days = cycles * 146097;  // from 0000-01-01
  for (std::int64_t year = cycles * 400; year < y; ++year) days += leap(year) ? 366 : 365;
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month < m; ++month) days += month_days[month - 1] + (month == 2 && leap(y) ? 1 : 0);
  days += d - 1;
  return days - 719528;  // 0000-01-01 is 719528 days before 1970-01-01
}

TEST(SplitEpochMillis, AgreesWithAnIndependentCountOverTheWholeRange) {
  std::mt19937_64 rng(2024);
  auto check_date = [](std::int64_t y, int m, int d, std::int32_t t) {
    std::int64_t millis = days_from_civil_by_counting(y, m, d) * 86400000 + t;
    DateParts p = split_epoch_millis(millis);
    ASSERT_EQ(p.year, y) << millis;
    ASSERT_EQ(p.month, m) << millis;
    ASSERT_EQ(p.day, d) << millis;
    ASSERT_EQ(p.millis_of_day, t) << millis;
  };
  // Every day of some years that matter: around year 0, the epoch, century rules, the ends of the range.
  for (std::int64_t y : {-109999LL, -109998LL, -401LL, -400LL, -101LL, -100LL, -1LL, 0LL, 1LL, 4LL, 100LL,
                         1582LL, 1900LL, 1969LL, 1970LL, 2000LL, 2100LL, 4999999LL, 5000000LL, 5000001LL}) {
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int month_days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= month_days[m - 1]; ++d) check_date(y, m, d, (m * 31 + d) % 86400000);
    }
  }
  // Random instants across the range; consecutive days must follow each other.
  for (int i = 0; i < 200000; ++i) {
    std::int64_t y = -109999 + static_cast<std::int64_t>(rng() % 5110001);
    int m = static_cast<int>(rng() % 12) + 1;
    int d = static_cast<int>(rng() % 28) + 1;
    check_date(y, m, d, static_cast<std::int32_t>(rng() % 86400000));
  }
  for (int i = 0; i < 200000; ++i) {
    // Day counts spread over roughly the years -110000 to +5000000.
    std::int64_t days = -40200000 + static_cast<std::int64_t>(rng() % 1866500000ULL);
    DateParts a = split_epoch_millis(days * 86400000 + 86399999);
    DateParts b = split_epoch_millis((days + 1) * 86400000);
    ASSERT_EQ(a.millis_of_day, 86399999);
    ASSERT_EQ(b.millis_of_day, 0);
    if (a.month == b.month) {
      ASSERT_EQ(b.day, a.day + 1);
    } else {
      ASSERT_EQ(b.day, 1);
      ASSERT_EQ(b.month, a.month == 12 ? 1 : a.month + 1);
      ASSERT_EQ(b.year, a.month == 12 ? a.year + 1 : a.year);
    }
  }
}

TEST(SplitEpochMillis, Examples) {
  DateParts p = split_epoch_millis(0);
  EXPECT_EQ(std::tie(p.year, p.month, p.day, p.millis_of_day), std::make_tuple(1970, 1, 1, 0));
  p = split_epoch_millis(-1);
  EXPECT_EQ(std::tie(p.year, p.month, p.day, p.millis_of_day), std::make_tuple(1969, 12, 31, 86399999));
  p = split_epoch_millis(INT64_MIN);
  EXPECT_GE(p.millis_of_day, 0);
  EXPECT_LT(p.millis_of_day, 86400000);
  p = split_epoch_millis(INT64_MAX);
  EXPECT_EQ(p.year, 292278994);
}

}  // namespace
}  // namespace present
