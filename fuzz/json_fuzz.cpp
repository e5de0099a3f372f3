// The JSON reader at both depth limits: what reads is written back to text that reads again to the same
// value, compact and pretty alike, and the document reader accepts exactly what the plain reader accepts.
#include <cstddef>
#include <cstdint>

#include "core/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  for (const std::size_t depth : {core::kJsonRequestDepth, core::kJsonDepth}) {
    const auto value = core::parse_json(text, depth);
    const auto document = core::parse_json_document(text, depth);
    fuzz::check(value.has_value() == document.has_value(), "the two readers disagree on whether the text reads");
    if (!value) continue;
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
