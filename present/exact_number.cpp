#include "present/exact_number.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "client/type_codes.h"

namespace present {

char* write_exact_real(char* at, const client::Cell& cell, std::int32_t type) {
  if (type == client::tc_float && cell.length == sizeof(float)) {
    float f;
    std::memcpy(&f, cell.data, sizeof f);
    if (!std::isfinite(f)) return nullptr;
    return std::to_chars(at, at + exact_real_room, f).ptr;
  }
  if (type == client::tc_double && cell.length == sizeof(double)) {
    double d;
    std::memcpy(&d, cell.data, sizeof d);
    if (!std::isfinite(d)) return nullptr;
    return std::to_chars(at, at + exact_real_room, d).ptr;
  }
  return nullptr;
}

}  // namespace present
