#pragma once

#include <cstdint>

namespace platform {

// The system's wall-clock time in whole seconds since 1970-01-01 00:00:00 UTC, truncated towards
// negative infinity; negative before 1970. Thread-safe.
[[nodiscard]] std::int64_t wall_clock_seconds();

// Whole seconds since 1970-01-01 UTC; 0 for any time at or before it. Thread-safe.
[[nodiscard]] std::uint64_t now_unix();

// A monotonic clock in milliseconds, for time-outs and ages. Thread-safe.
[[nodiscard]] std::int64_t monotonic_millis();

}  // namespace platform

namespace platform {

// The two clocks that ages and time stamps are read from, behind an interface so that a test can set
// the time. Implementations are thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a clock that never goes back, from an arbitrary start: for ages, deadlines and
  // idle time.
  [[nodiscard]] virtual std::int64_t monotonic_ms() const = 0;
  // The system time in whole unix seconds; 0 before 1970.
  [[nodiscard]] virtual std::uint64_t unix_seconds() const = 0;
};

// The system's clocks (the free functions above).
class SystemClock final : public Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override { return monotonic_millis(); }
  [[nodiscard]] std::uint64_t unix_seconds() const override;
};

}  // namespace platform
