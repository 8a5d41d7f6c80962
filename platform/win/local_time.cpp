// Windows: the local time through localtime_s.
#include "platform/clock.h"

#include <ctime>

namespace platform {

TimeOfDay local_time_of_day() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_s(&parts, &now);
  return {parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace platform
