// client/type_codes.h - the column type codes, their names, widths and wire byte order.
#pragma once

#include <cstdint>

#include "wire/codes.h"

namespace client {

// The codes are the wire's (wire/codes.h); client code names them client::tc_*.
using wire::TypeCode;
using enum wire::TypeCode;

// How a fixed-width value's wire bytes map to host order. Only values whose
// length is exactly the width are converted: anything else came from a broken
// server and is left as received, so nothing is ever read past its end.
enum class WireOrder : std::uint8_t {
  as_is,
  swap2,      // one 16-bit field
  swap4,      // one 32-bit field
  swap8,      // one 64-bit field
  time_tz,    // 32-bit milliseconds, 16-bit zone minutes
  stamp_tz,   // 64-bit microseconds, 16-bit zone minutes
  doubles2,   // two doubles
  doubles4,   // four doubles
};

// One code's name, width and byte order: the one table of them, inline because
// every cell a table or an export prints asks for its width.
struct TypeInfo {
  const char* name;
  int width;  // 0: variable width
  WireOrder order;
};

inline constexpr int type_table_size = 46;

// Indexed by code. Codes 31, 35 and 40 to 43 have no name; 35 is four doubles
// taken in host order as they arrive.
inline constexpr TypeInfo type_table[type_table_size] = {
    {"EMPTY", 0, WireOrder::as_is},
    {"NULL", 0, WireOrder::as_is},
    {"BOOLEAN", 1, WireOrder::as_is},
    {"TINYINT", 1, WireOrder::as_is},
    {"SMALLINT", 2, WireOrder::swap2},
    {"INTEGER", 4, WireOrder::swap4},
    {"BIGINT", 8, WireOrder::swap8},
    {"NUMERIC", 0, WireOrder::as_is},
    {"FLOAT", 4, WireOrder::swap4},
    {"DOUBLE", 8, WireOrder::swap8},
    {"DATE", 4, WireOrder::swap4},
    {"TIME", 4, WireOrder::swap4},
    {"TIME WITH TIME ZONE", 6, WireOrder::time_tz},
    {"DATETIME", 8, WireOrder::swap8},
    {"DATETIME WITH TIME ZONE", 10, WireOrder::stamp_tz},
    {"INTERVAL_Y", 4, WireOrder::swap4},
    {"INTERVAL_Y2M", 4, WireOrder::swap4},
    {"INTERVAL_M", 4, WireOrder::swap4},
    {"INTERVAL_D", 4, WireOrder::swap4},
    {"INTERVAL_D2H", 4, WireOrder::swap4},
    {"INTERVAL_H", 4, WireOrder::swap4},
    {"INTERVAL_D2M", 4, WireOrder::swap4},
    {"INTERVAL_H2M", 4, WireOrder::swap4},
    {"INTERVAL_MI", 4, WireOrder::swap4},
    {"INTERVAL_D2S", 8, WireOrder::swap8},
    {"INTERVAL_H2S", 8, WireOrder::swap8},
    {"INTERVAL_M2S", 8, WireOrder::swap8},
    {"INTERVAL_S", 8, WireOrder::swap8},
    {"ROWVERSION", 0, WireOrder::as_is},
    {"GUID", 0, WireOrder::as_is},
    {"CHAR", 0, WireOrder::as_is},
    {"", 0, WireOrder::as_is},
    {"CLOB", 0, WireOrder::as_is},
    {"BINARY", 0, WireOrder::as_is},
    {"BLOB", 0, WireOrder::as_is},
    {"", 32, WireOrder::as_is},
    {"POINT", 16, WireOrder::doubles2},
    {"BOX", 32, WireOrder::doubles4},
    {"POLYLINE", 0, WireOrder::as_is},
    {"POLYGON", 0, WireOrder::as_is},
    {"", 0, WireOrder::as_is},
    {"", 0, WireOrder::as_is},
    {"", 0, WireOrder::as_is},
    {"", 0, WireOrder::as_is},
    {"STREM", 0, WireOrder::as_is},
    {"ROWID", 0, WireOrder::as_is},
};

constexpr const TypeInfo* type_info(std::int32_t code) {
  if (code < 0 || code >= type_table_size) return nullptr;
  return &type_table[code];
}

// "" for codes without a name and codes outside 0..45.
constexpr const char* type_name(std::int32_t code) {
  const TypeInfo* info = type_info(code);
  return info != nullptr ? info->name : "";
}

// The value width of a fixed-width code (BOOLEAN and TINYINT count as 1 byte,
// code 35 as 32), 0 for variable-width ones and unknown codes.
constexpr int fixed_width(std::int32_t code) {
  const TypeInfo* info = type_info(code);
  return info != nullptr ? info->width : 0;
}

// True when a value of `length` bytes is what the code's layout says: any length
// for variable-width codes, exactly the width for fixed-width ones. A broken
// server can send other lengths; such a value is never converted, and a reader
// must not interpret it by its type (show its bytes instead).
constexpr bool has_type_width(std::int32_t code, std::int64_t length) {
  const int width = fixed_width(code);
  return width == 0 || length == width;
}

// The integer codes and NUMERIC: numbers written exactly.
constexpr bool is_exact_number_type(std::int32_t code) {
  return code == tc_tinyint || code == tc_smallint || code == tc_integer || code == tc_bigint || code == tc_numeric;
}

// FLOAT and DOUBLE.
constexpr bool is_approximate_number_type(std::int32_t code) { return code == tc_float || code == tc_double; }

// Every code whose values are numbers.
constexpr bool is_number_type(std::int32_t code) {
  return is_exact_number_type(code) || is_approximate_number_type(code);
}

// Converts a received value of the code from wire order to host order, in place.
// Does nothing for codes kept as received and for values whose length is not
// the code's width (so it never touches bytes past the value).
void to_host_order(std::int32_t code, char* value, std::int64_t length);

}  // namespace client
