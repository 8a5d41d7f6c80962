#include "platform/wait.h"

#include <chrono>

namespace platform {

// millis_now() counts on the steady clock from its epoch.
bool wait_until_millis(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadline_ms,
                       const std::function<bool()>& done) {
  const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadline_ms)};
  return cv.wait_until(lock, deadline, done);
}

bool wait_for_millis(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t timeout_ms,
                     const std::function<bool()>& done) {
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

}  // namespace platform
