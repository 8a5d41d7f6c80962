// platform/clock.h - the clocks the console reads.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds on a steady clock; only differences mean anything.
std::int64_t millis_now();
// Seconds since 1970 (calendar time).
std::int64_t seconds_now();

struct TimeOfDay {
  int hour, minute, second;
};
TimeOfDay local_time_of_day();
// The calendar fields of `time` in the local time zone (each host's
// local_time.cpp).
std::tm local_calendar(std::time_t time);

void sleep_millis(int ms);

}  // namespace platform
