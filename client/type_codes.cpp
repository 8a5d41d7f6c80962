#include "client/type_codes.h"

#include <cstring>
#include <utility>

namespace client {

namespace {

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

void to_host_order(std::int32_t code, char* value, std::int64_t length) {
  const TypeInfo* info = type_info(code);
  if (info == nullptr || info->order == WireOrder::as_is || length != info->width) return;
  switch (info->order) {
    case WireOrder::as_is:
      break;
    case WireOrder::swap2:
      reverse(value, 2);
      break;
    case WireOrder::swap4:
      swap4(value);
      break;
    case WireOrder::swap8:
      swap8(value);
      break;
    case WireOrder::time_tz:
      swap4(value);
      reverse(value + 4, 2);
      break;
    case WireOrder::stamp_tz:
      swap8(value);
      reverse(value + 8, 2);
      break;
    case WireOrder::doubles2:
      swap8(value);
      swap8(value + 8);
      break;
    case WireOrder::doubles4:
      for (int i = 0; i < 32; i += 8) swap8(value + i);
      break;
  }
}

}  // namespace client
