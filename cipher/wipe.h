// cipher/wipe.h - clearing key material so that it does not outlive its use.
#pragma once

#include <cstddef>

namespace cipher {

// Overwrites n bytes with zeros; the compiler may not drop it as a dead store.
inline void wipe(void* bytes, std::size_t n) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  while (n-- > 0) *p++ = 0;
}

}  // namespace cipher
