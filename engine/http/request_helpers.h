#pragma once

// Small readers of request parameters and the shared refusals, used by the window's API routes and by
// the website methods. Stateless; thread-safe.

#include <optional>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/error.h"
#include "core/json.h"
#include "core/u256.h"
#include "platform/poisonable_lock.h"

namespace engine {

// The member `name` of `body` when `body` is an object and that member is a JSON string (the empty string
// included); otherwise the Input error "missing {name}".
[[nodiscard]] core::Result<std::string> required_text(const core::JsonValue& body, std::string_view name);
// The same text where it lies in `body`, not copied: for a secret, which must stay where it is wiped.
[[nodiscard]] core::Result<std::string_view> required_text_in_place(const core::JsonValue& body,
                                                                    std::string_view name);

// The Input errors "missing signed" and "missing id".
[[nodiscard]] core::Error missing_signed();
[[nodiscard]] core::Error missing_id();

// from_quantity of `text`, or none when it is not one (the error is dropped).
[[nodiscard]] std::optional<core::U256> optional_quantity(std::string_view text);

// parse_address of `text`, or none when it is not an address (the error is dropped).
[[nodiscard]] std::optional<core::Address> optional_address(std::string_view text);

// What a website method answers when the state's lock is poisoned: the Refused error "engine busy". The
// poisoned lock was already released when it was found.
[[nodiscard]] core::Error engine_busy(platform::Poisoned);

}  // namespace engine
