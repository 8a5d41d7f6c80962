#include "platform/memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace platform {

namespace {

// A limit file holds a byte count, or "max" (cgroup v2) or a huge number
// (cgroup v1) when there is no limit; 0 for those and for a missing file.
std::uint64_t read_limit(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  try {
    return std::stoull(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::uint64_t usable_memory_bytes() {
  std::uint64_t physical = 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  std::uint64_t group = read_limit("/sys/fs/cgroup/memory.max");
  if (group == 0) group = read_limit("/sys/fs/cgroup/memory/memory.limit_in_bytes");
  if (group == 0 || (physical != 0 && group >= physical)) return physical;
  return group;
}

}  // namespace platform
