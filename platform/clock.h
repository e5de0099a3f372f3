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
