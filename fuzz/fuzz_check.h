#pragma once

// What the fuzz targets share: the input as text, the check of a property that must always hold, and the
// means to see whether an error text repeats a string of its input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace fuzz {

// The fuzzer's bytes as text (not checked to be UTF-8).
[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Stops the run with `what` (and `detail`, when given) on standard error when `ok` is false, so that
// libFuzzer keeps the input as a crash.
void check(bool ok, std::string_view what, std::string_view detail = {});

// Stands in for the strings of an input, to see whether an error text repeats them: no message holds it
// by itself.
inline constexpr std::string_view kMarker = "\x01""fuzz-marker\x01";

enum class Marking : std::uint8_t {
  Every,         // every string value (member names stay)
  SecretPlaces,  // the strings where a secret record keeps its secret: the top object's "text" members
                 // and the top array's second item
};
// `value` with the chosen strings replaced by kMarker.
[[nodiscard]] core::JsonValue with_strings_marked(const core::JsonValue& value, Marking which);

// Whether `message` shows kMarker's text outside the one place where a record reader names what it
// found: a variant's name ("unknown variant `...`, expected") or a string of the wrong type
// ("invalid type: string \"...\", expected"). A message holds at most one of them.
[[nodiscard]] bool repeats_marker(std::string_view message);

}  // namespace fuzz
