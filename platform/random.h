// platform/random.h - the operating system's secure random source.
#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer from the kernel's random source; false when that fails.
bool secure_random_bytes(void* buffer, std::size_t n);

}  // namespace platform
