/*
 * Reads the POSIX realtime and monotonic clocks with clock_gettime; now_unix and
 * SystemClock::unix_seconds both clamp the signed wall-clock seconds to 0 for times before 1970.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

std::int64_t wall_clock_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);  // tv_nsec is never negative: tv_sec is already the floor
}

std::uint64_t now_unix() {
  const std::int64_t seconds = wall_clock_seconds();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::int64_t monotonic_millis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are truncated to whole milliseconds: 5 s and 999,999,999 ns give 5999.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace platform

namespace platform {

std::uint64_t SystemClock::unix_seconds() const {
  const std::int64_t seconds = wall_clock_seconds();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace platform
