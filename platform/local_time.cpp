#include "platform/clock.h"

namespace platform {

std::tm local_calendar(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  return parts;
}

}  // namespace platform
