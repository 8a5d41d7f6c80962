// server/value_types.h - how SQLite columns and values become wire values.
//
// Declared column types map to the wire's type codes (wire/codes.h); dates
// and times are kept in SQLite as ISO 8601 text (proleptic Gregorian,
// astronomical years: "-0043-03-15" is 44 BC) and converted to the wire's
// day, millisecond and epoch counts here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/codes.h"

namespace server {

struct ColumnType {
  std::int32_t code = wire::tc_clob;
  // NUMERIC: precision << 16 | scale, -1 without a declared precision;
  // CHAR/VARCHAR: the declared length (-1 when none); otherwise 0.
  std::int32_t size = 0;
};

// The type of a column from its declared type ("VARCHAR(20)", "numeric(10,2)",
// "timestamp"); nullopt when the declaration names no type we map (the caller
// then goes by the first value's storage class).
std::optional<ColumnType> column_type_of_declaration(std::string_view declared);

// The scale of a NUMERIC size, or -1 when the column has no declared precision.
int numeric_scale(std::int32_t size);

// Days since 1970-01-01 for a proleptic Gregorian date (astronomical year).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// "[-]YYYY-MM-DD" to days since the epoch.
std::optional<std::int32_t> parse_iso_date(std::string_view text);
// "HH:MM[:SS[.fff]]" to milliseconds since midnight.
std::optional<std::int32_t> parse_iso_time(std::string_view text);
// "[-]YYYY-MM-DD[( |T)HH:MM[:SS[.fff]]]" to milliseconds since the epoch.
std::optional<std::int64_t> parse_iso_datetime(std::string_view text);

// Formats a double NUMERIC value with `scale` decimals into out (at least 64
// bytes); returns the length. Without a scale (-1), the shortest digits that
// read back as the same double, in plain decimal notation where it fits.
// Infinities and NaN have no decimal form: "Infinity", "-Infinity", "NaN".
std::size_t format_numeric(double value, int scale, char* out);
// An integer NUMERIC value with `scale` zero decimals ("3" with scale 2 is "3.00").
std::size_t format_scaled_integer(long long value, int scale, char* out);

}  // namespace server
