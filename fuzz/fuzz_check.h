#pragma once

// What every fuzz target shares: the input as text, and the check of a property that must always hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace fuzz {

// The fuzzer's bytes as text (not checked to be UTF-8).
[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the run with `what` (and `detail`, when given) on standard error when `ok` is false, so that
// libFuzzer keeps the input as a crash.
void check(bool ok, std::string_view what, std::string_view detail = {});

// Every JSON string of `value` (names of members excluded) at least `min_size` bytes long.
[[nodiscard]] std::vector<std::string> string_values(const core::JsonValue& value, std::size_t min_size);

// `message` without the text it quotes where a record reader names what it found: a variant's name
// ("unknown variant `...`, expected") and a string of the wrong type ("invalid type: string \"...\",
// expected"). A message holds at most one of them.
[[nodiscard]] std::string without_found_text(std::string_view message);

}  // namespace fuzz
