/*
 * Reads named string members from a parsed JSON body and turns parse failures into an empty
 * optional. It also builds the fixed Input and Refused errors that request code returns.
 * required_text copies what required_text_in_place finds, so both give the same "missing {name}"
 * error.
 */
#include "engine/http/request_helpers.h"

namespace engine {

core::Result<std::string_view> required_text_in_place(const core::JsonValue& body, std::string_view name) {
  const core::JsonValue* member = body.find(name);
  // An absent member and a member that is not a string both lead to the same error.
  const std::string* text = member != nullptr ? member->as_string() : nullptr;
  if (text == nullptr) return core::fail(core::ErrorKind::Input, "missing " + std::string(name));
  return *text;
}

core::Result<std::string> required_text(const core::JsonValue& body, std::string_view name) {
  auto text = required_text_in_place(body, name);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

core::Error missing_signed() { return core::Error{core::ErrorKind::Input, "missing signed", std::nullopt, 0, 0}; }

core::Error missing_id() { return core::Error{core::ErrorKind::Input, "missing id", std::nullopt, 0, 0}; }

std::optional<core::U256> optional_quantity(std::string_view text) {
  auto value = core::from_quantity(text);
  if (!value) return std::nullopt;
  return *value;
}

std::optional<core::Address> optional_address(std::string_view text) {
  auto address = core::parse_address(text);
  if (!address) return std::nullopt;
  return *address;
}

core::Error engine_busy(platform::Poisoned) {
  return core::Error{core::ErrorKind::Refused, "engine busy", std::nullopt, 0, 0};
}

}  // namespace engine
