#pragma once

// Helpers shared by the tests of the typed-data and website-rule modules.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include "core/json.h"

namespace core::test {

// JSON text that a test wrote itself; a slip in it fails the test where it stands.
inline JsonValue json(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : JsonValue{};
}

// {"types": types, "primaryType": primary, "domain": domain, "message": message}, from JSON texts.
inline JsonValue typed_data(std::string_view types, std::string_view primary, std::string_view message,
                            std::string_view domain = "{}") {
  JsonValue typed = JsonValue::object();
  typed.set("types", json(types));
  typed.set("primaryType", JsonValue::string(std::string(primary)));
  typed.set("domain", json(domain));
  typed.set("message", json(message));
  return typed;
}

// How much processor time bounded work on hostile input may take: far below what the unbounded work
// takes (minutes), far above what the bounded work takes even under the sanitizers.
inline constexpr auto kPatience = std::chrono::seconds(30);

// The processor time this process has used since construction. Unlike the wall clock it does not grow
// when other programs load the machine, so a bound on it measures the work, not the machine.
class CpuStopwatch {
 public:
  CpuStopwatch() : start_(std::clock()) {}
  [[nodiscard]] std::chrono::duration<double> elapsed() const {
    return std::chrono::duration<double>(static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC);
  }

 private:
  std::clock_t start_;
};

}  // namespace core::test
