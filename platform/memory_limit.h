// platform/memory_limit.h - how much memory this process may count on.
#pragma once

#include <cstdint>

namespace platform {

// The machine's physical memory, or the memory limit of this process's control
// group when one is set and smaller; 0 when neither can be read.
std::uint64_t usable_memory_bytes();

}  // namespace platform
