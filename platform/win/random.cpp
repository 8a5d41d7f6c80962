// Windows: the system's preferred random generator (BCryptGenRandom).
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace platform {

bool secure_random_bytes(void* buffer, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    if (BCryptGenRandom(nullptr, p, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    p += part;
    n -= part;
  }
  return true;
}

}  // namespace platform
