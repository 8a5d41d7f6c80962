// client/type_codes.h - the column type codes, their names and wire byte order.
#pragma once

#include <cstdint>

namespace client {

enum TypeCode : std::int32_t {
  tc_empty = 0, tc_null = 1, tc_boolean = 2, tc_tinyint = 3, tc_smallint = 4, tc_integer = 5,
  tc_bigint = 6, tc_numeric = 7, tc_float = 8, tc_double = 9, tc_date = 10, tc_time = 11,
  tc_time_tz = 12, tc_datetime = 13, tc_datetime_tz = 14, tc_interval_y = 15, tc_interval_y2m = 16,
  tc_interval_m = 17, tc_interval_d = 18, tc_interval_d2h = 19, tc_interval_h = 20,
  tc_interval_d2m = 21, tc_interval_h2m = 22, tc_interval_mi = 23, tc_interval_d2s = 24,
  tc_interval_h2s = 25, tc_interval_m2s = 26, tc_interval_s = 27, tc_rowversion = 28, tc_guid = 29,
  tc_char = 30, tc_char_31 = 31, tc_clob = 32, tc_binary = 33, tc_blob = 34, tc_four_doubles = 35,
  tc_point = 36, tc_box = 37, tc_polyline = 38, tc_polygon = 39, tc_strem = 44, tc_rowid = 45,
};

// "" for codes without a name and codes outside 0..45.
const char* type_name(std::int32_t code);

// The value width of a fixed-width code (BOOLEAN and TINYINT count as 1 byte,
// code 35 as 32), 0 for variable-width ones and unknown codes.
int fixed_width(std::int32_t code);

// True when a value of `length` bytes is what the code's layout says: any length
// for variable-width codes, exactly the width for fixed-width ones. A broken
// server can send other lengths; such a value is never converted, and a reader
// must not interpret it by its type (show its bytes instead).
bool has_type_width(std::int32_t code, std::int64_t length);

// Converts a received value of the code from wire order to host order, in place.
// Does nothing for codes kept as received and for values whose length is not
// the code's width (so it never touches bytes past the value).
void to_host_order(std::int32_t code, char* value, std::int64_t length);

}  // namespace client
