#include "server/memory_budget.h"

#include <sqlite3.h>

#include "platform/memory_limit.h"
#include "server/options.h"

namespace server {

void MemoryBudget::apply(const ServerOptions& options) {
  std::int64_t bytes = std::int64_t{options.memory_budget_mib} << 20;
  if (bytes <= 0) {
    const std::uint64_t usable = platform::usable_memory_bytes();
    // Unknown memory: a budget that still stops a runaway statement.
    bytes = usable > 0 ? static_cast<std::int64_t>(usable / 4) : std::int64_t{1} << 30;
  }
  total_ = bytes;
  sqlite3_hard_heap_limit64(bytes);
}

bool MemoryBudget::take(std::int64_t n) {
  const std::int64_t before = used_.fetch_add(n);
  if (before + n + sqlite3_memory_used() <= total_) return true;
  used_.fetch_sub(n);
  return false;
}

std::string MemoryBudget::mib_text(std::int64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

bool SessionMemory::take(std::int64_t n) {
  if (!fits_share(n) || !budget_.take(n)) return false;
  buffers_ += n;
  return true;
}

void SessionMemory::give_back(std::int64_t n) {
  buffers_ -= n;
  budget_.give_back(n);
}

}  // namespace server
