#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

std::int64_t millis_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t seconds_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

TimeOfDay local_time_of_day() {
  const std::tm parts = local_calendar(std::time(nullptr));
  return {parts.tm_hour, parts.tm_min, parts.tm_sec};
}

void sleep_millis(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
