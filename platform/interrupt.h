// platform/interrupt.h - Ctrl+C while a table prints.
#pragma once

#include <atomic>

namespace platform {

// While a BreakHandler lives, Ctrl+C (SIGINT) only sets the flag; the previous
// disposition comes back when it is destroyed. One at a time.
class BreakHandler {
 public:
  explicit BreakHandler(std::atomic<bool>& flag);
  ~BreakHandler();
  BreakHandler(const BreakHandler&) = delete;
  BreakHandler& operator=(const BreakHandler&) = delete;
};

}  // namespace platform
