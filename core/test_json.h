#pragma once

// Helpers shared by the tests of the typed-data and website-rule modules.

#include <gtest/gtest.h>

#include <chrono>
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

// How long bounded work on hostile input may take: far below what the unbounded work takes (minutes),
// far above what the bounded work takes even under the sanitizers on a loaded machine.
inline constexpr auto kPatience = std::chrono::seconds(30);

}  // namespace core::test
