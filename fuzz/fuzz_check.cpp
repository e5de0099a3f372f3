/*
 * Implements the failure check and the means to see whether an error text repeats its input. A
 * target marks an input's strings with kMarker, using with_strings_marked, and feeds the result to
 * a reader. It then asks repeats_marker whether the reader's error text still shows the marker.
 * with_strings_marked replaces either every string value, at any depth, or only the top-level
 * secret places. repeats_marker first cuts the one quoted found-text span out of the message, then
 * searches for the marker's middle.
 */
#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fuzz {

void check(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  // %.*s prints exactly the view's size, since a string_view need not end in a null.
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

namespace {

core::JsonValue marker() { return core::JsonValue::string(std::string(kMarker)); }

// Only member values are visited, so member names keep their text even when they repeat input.
core::JsonValue mark_every(const core::JsonValue& value) {
  if (value.is_string()) return marker();
  core::JsonValue out = value;
  if (auto* items = out.as_array()) {
    for (core::JsonValue& item : *items) item = mark_every(item);
  } else if (auto* members = out.as_object()) {
    for (core::JsonMember& member : *members) member.value = mark_every(member.value);
  }
  return out;
}

// The message without the text quoted at its one found-text place.
std::string without_found_text(std::string_view message) {
  struct Span {
    std::string_view open, close;
  };
  static constexpr Span kSpans[] = {{"unknown variant `", "`, expected "}, {"invalid type: string \"", "\", expected "}};
  for (const Span& span : kSpans) {
    const std::size_t open = message.find(span.open);
    // The last close: the quoted text itself may hold the closing words.
    const std::size_t close = message.rfind(span.close);
    // Skips a span whose closing words come before the opening quote ends. For example, "unknown
    // variant `X`, expected a" becomes "unknown variant `" plus "`, expected a", which drops X.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + span.open.size()) {
      continue;
    }
    return std::string(message.substr(0, open + span.open.size())) + std::string(message.substr(close));
  }
  return std::string(message);
}

}  // namespace

core::JsonValue with_strings_marked(const core::JsonValue& value, Marking which) {
  if (which == Marking::Every) return mark_every(value);
  core::JsonValue out = value;
  // Only the top level changes: an array shorter than two, or whose second item is not a string,
  // comes back as it was.
  if (auto* items = out.as_array(); items != nullptr && items->size() >= 2 && (*items)[1].is_string()) {
    (*items)[1] = marker();
  } else if (auto* members = out.as_object()) {
    for (core::JsonMember& member : *members) {
      if (member.name == "text" && member.value.is_string()) member.value = marker();
    }
  }
  return out;
}

bool repeats_marker(std::string_view message) {
  // The marker's middle: a reader that names one bad character shows at most its first byte.
  static constexpr std::string_view kCore = kMarker.substr(1, kMarker.size() - 2);
  return without_found_text(message).find(kCore) != std::string::npos;
}

}  // namespace fuzz
