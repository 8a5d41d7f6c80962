// platform/byte_order.h - big-endian integers in byte buffers, the order of
// every number on the wire and in the ciphers' blocks.
#pragma once

#include <cstdint>

namespace platform {

inline std::uint16_t load_be16(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

inline std::uint32_t load_be24(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | std::uint32_t{b[2]};
}

inline std::uint32_t load_be32(const void* at) {
  const auto* b = static_cast<const unsigned char*>(at);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
}

inline void store_be16(void* at, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(at);
  b[0] = static_cast<unsigned char>(v >> 8);
  b[1] = static_cast<unsigned char>(v);
}

inline void store_be32(void* at, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(at);
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}

inline void store_be64(void* at, std::uint64_t v) {
  auto* b = static_cast<unsigned char*>(at);
  store_be32(b, static_cast<std::uint32_t>(v >> 32));
  store_be32(b + 4, static_cast<std::uint32_t>(v));
}

}  // namespace platform
