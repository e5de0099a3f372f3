#include "fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void check(bool ok, std::string_view what, std::string_view detail) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

namespace {

void collect(const core::JsonValue& value, std::size_t min_size, std::vector<std::string>& out) {
  if (const std::string* text = value.as_string()) {
    if (text->size() >= min_size) out.push_back(*text);
  } else if (const auto* items = value.as_array()) {
    for (const core::JsonValue& item : *items) collect(item, min_size, out);
  } else if (const auto* members = value.as_object()) {
    for (const core::JsonMember& member : *members) collect(member.value, min_size, out);
  }
}

}  // namespace

std::vector<std::string> string_values(const core::JsonValue& value, std::size_t min_size) {
  std::vector<std::string> out;
  collect(value, min_size, out);
  return out;
}

std::string without_found_text(std::string_view message) {
  struct Span {
    std::string_view open, close;
  };
  static constexpr Span kSpans[] = {{"unknown variant `", "`, expected "}, {"invalid type: string \"", "\", expected "}};
  for (const Span& span : kSpans) {
    const std::size_t open = message.find(span.open);
    // The last close: the quoted text itself may hold the closing words.
    const std::size_t close = message.rfind(span.close);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + span.open.size()) {
      continue;
    }
    return std::string(message.substr(0, open + span.open.size())) + std::string(message.substr(close));
  }
  return std::string(message);
}

}  // namespace fuzz
