// Windows: the physical memory, less nothing: a job object's limit is not read.
#include "platform/memory_limit.h"

#include <windows.h>

namespace platform {

std::uint64_t usable_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

}  // namespace platform
