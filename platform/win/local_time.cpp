// Windows: the local time through localtime_s.
#include "platform/clock.h"

namespace platform {

std::tm local_calendar(std::time_t time) {
  std::tm parts{};
  localtime_s(&parts, &time);
  return parts;
}

}  // namespace platform
