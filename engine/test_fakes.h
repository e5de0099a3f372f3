/*
 * Test doubles for the platform's environment and clock. Each answers only from values the test
 * supplies, so engine code can run against a chosen set of variables and a time that the test
 * moves by hand.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/environment.h"

namespace engine::testing {

// A chosen environment: exactly these variables, as raw bytes.
class FakeEnvironment final : public platform::Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const override {
    // The name is copied into a std::string for the map lookup. A name absent from the map gives
    // nullopt, unlike a name that is present with any value.
    const auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// Clocks that read what the test set.
class FakeClock final : public platform::Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override { return monotonic; }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return unix; }
  // Public fields: the test assigns them directly, and every later read returns them unchanged
  // until they are set again.
  std::int64_t monotonic = 0;
  std::uint64_t unix = 0;
};

}  // namespace engine::testing
