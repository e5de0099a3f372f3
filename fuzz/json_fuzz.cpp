// The JSON reader at both depth limits: what reads is written back to text that reads again to the same
// value, compact and pretty alike, and the document reader accepts exactly what the plain reader accepts.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (const std::size_t depth : {core::kJsonRequestDepth, core::kJsonDepth}) {
    const auto value = core::parse_json(text, depth);
    const auto document = core::parse_json_document(text, depth);
    fuzz::check(value.has_value() == document.has_value(), "the two readers disagree on whether the text reads");
    // The check that builds nothing reads exactly what the readers read, and finds the members they keep.
    constexpr std::string_view kNames[] = {"id", "error", "result"};
    const auto outline = core::check_json(text, kNames, depth);
    fuzz::check(outline.has_value() == value.has_value(), "check_json and parse_json disagree on the text");
    if (!value) {
      fuzz::check(core::error_text(outline.error()) == core::error_text(value.error()),
                  "check_json and parse_json name another fault");
      continue;
    }
    fuzz::check(outline->kind == value->kind(), "check_json sees another kind of value");
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      const core::JsonValue* member = value->find(kNames[i]);
      fuzz::check(outline->members[i].has_value() == (member != nullptr), "check_json finds another member");
      if (member == nullptr) continue;
      const auto span = *outline->members[i];
      const auto read = core::parse_json(text.substr(span.begin, span.end - span.begin), depth);
      fuzz::check(read.has_value() && *read == *member, "a member's span reads to another value");
    }
    for (const std::string& written : {core::to_json(*value), core::to_json_pretty(*value)}) {
      const auto again = core::parse_json(written, depth);
      fuzz::check(again.has_value(), "written JSON does not read again");
      fuzz::check(*again == *value, "written JSON reads to another value");
    }
    const auto document_again = core::parse_json_document(core::to_json(*document), depth);
    fuzz::check(document_again.has_value() && *document_again == *document,
                "a document written back reads to another value");
  }
  return 0;
}
