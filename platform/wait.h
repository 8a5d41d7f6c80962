// platform/wait.h - waits on a condition variable, timed on the clock of
// platform/clock.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

// Waits until millis_now() reads `deadline_ms` or `done()` holds (asked first
// and at each wake, with the lock held). Returns done().
bool wait_until_millis(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadline_ms,
                       const std::function<bool()>& done);
// The same for at most `timeout_ms` from now.
bool wait_for_millis(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t timeout_ms,
                     const std::function<bool()>& done);

}  // namespace platform
