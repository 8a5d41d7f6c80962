#include "client/type_codes.h"

#include <cstring>
#include <utility>

namespace client {

namespace {

// How a fixed-width value's wire bytes map to host order. Only values whose
// length is exactly the width are converted: anything else came from a broken
// server and is left as received, so nothing is ever read past its end.
enum class Order : std::uint8_t {
  as_is,
  swap2,      // one 16-bit field
  swap4,      // one 32-bit field
  swap8,      // one 64-bit field
  time_tz,    // 32-bit milliseconds, 16-bit zone minutes
  stamp_tz,   // 64-bit microseconds, 16-bit zone minutes
  doubles2,   // two doubles
  doubles4,   // four doubles
};

struct TypeInfo {
  const char* name;
  int width;  // 0: variable width
  Order order;
};

constexpr int type_table_size = 46;

// Indexed by code. Codes 31, 35 and 40 to 43 have no name; 35 is four doubles
// taken in host order as they arrive.
constexpr TypeInfo type_table[type_table_size] = {
    {"EMPTY", 0, Order::as_is},
    {"NULL", 0, Order::as_is},
    {"BOOLEAN", 1, Order::as_is},
    {"TINYINT", 1, Order::as_is},
    {"SMALLINT", 2, Order::swap2},
    {"INTEGER", 4, Order::swap4},
    {"BIGINT", 8, Order::swap8},
    {"NUMERIC", 0, Order::as_is},
    {"FLOAT", 4, Order::swap4},
    {"DOUBLE", 8, Order::swap8},
    {"DATE", 4, Order::swap4},
    {"TIME", 4, Order::swap4},
    {"TIME WITH TIME ZONE", 6, Order::time_tz},
    {"DATETIME", 8, Order::swap8},
    {"DATETIME WITH TIME ZONE", 10, Order::stamp_tz},
    {"INTERVAL_Y", 4, Order::swap4},
    {"INTERVAL_Y2M", 4, Order::swap4},
    {"INTERVAL_M", 4, Order::swap4},
    {"INTERVAL_D", 4, Order::swap4},
    {"INTERVAL_D2H", 4, Order::swap4},
    {"INTERVAL_H", 4, Order::swap4},
    {"INTERVAL_D2M", 4, Order::swap4},
    {"INTERVAL_H2M", 4, Order::swap4},
    {"INTERVAL_MI", 4, Order::swap4},
    {"INTERVAL_D2S", 8, Order::swap8},
    {"INTERVAL_H2S", 8, Order::swap8},
    {"INTERVAL_M2S", 8, Order::swap8},
    {"INTERVAL_S", 8, Order::swap8},
    {"ROWVERSION", 0, Order::as_is},
    {"GUID", 0, Order::as_is},
    {"CHAR", 0, Order::as_is},
    {"", 0, Order::as_is},
    {"CLOB", 0, Order::as_is},
    {"BINARY", 0, Order::as_is},
    {"BLOB", 0, Order::as_is},
    {"", 32, Order::as_is},
    {"POINT", 16, Order::doubles2},
    {"BOX", 32, Order::doubles4},
    {"POLYLINE", 0, Order::as_is},
    {"POLYGON", 0, Order::as_is},
    {"", 0, Order::as_is},
    {"", 0, Order::as_is},
    {"", 0, Order::as_is},
    {"", 0, Order::as_is},
    {"STREM", 0, Order::as_is},
    {"ROWID", 0, Order::as_is},
};

const TypeInfo* info_of(std::int32_t code) {
  if (code < 0 || code >= type_table_size) return nullptr;
  return &type_table[code];
}

inline void reverse(char* p, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
}

inline void swap4(char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline void swap8(char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

}  // namespace

const char* type_name(std::int32_t code) {
  const TypeInfo* info = info_of(code);
  return info != nullptr ? info->name : "";
}

int fixed_width(std::int32_t code) {
  const TypeInfo* info = info_of(code);
  return info != nullptr ? info->width : 0;
}

bool has_type_width(std::int32_t code, std::int64_t length) {
  const int width = fixed_width(code);
  return width == 0 || length == width;
}

void to_host_order(std::int32_t code, char* value, std::int64_t length) {
  const TypeInfo* info = info_of(code);
  if (info == nullptr || info->order == Order::as_is || length != info->width) return;
  switch (info->order) {
    case Order::as_is:
      break;
    case Order::swap2:
      reverse(value, 2);
      break;
    case Order::swap4:
      swap4(value);
      break;
    case Order::swap8:
      swap8(value);
      break;
    case Order::time_tz:
      swap4(value);
      reverse(value + 4, 2);
      break;
    case Order::stamp_tz:
      swap8(value);
      reverse(value + 8, 2);
      break;
    case Order::doubles2:
      swap8(value);
      swap8(value + 8);
      break;
    case Order::doubles4:
      for (int i = 0; i < 32; i += 8) swap8(value + i);
      break;
  }
}

}  // namespace client
