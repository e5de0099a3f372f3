// Typed data as a website sends it: the checks, the digest and the summary lines. Lines that came out
// complete come out the same again, and so does the digest (nothing is kept between calls); a comparing
// budget made from the lines gives them again. An input that takes longer than the run's -timeout fails
// it: the readers' work bounds must stop every input well before.
//
// What the person reads is what is signed: two requests whose lines are equal and show no cut-off sign
// equal digests. The pairs checked are the input and each request made from it by one edit of one of its
// strings (a name, a type text, a value), and, when the input holds a NUL byte, the typed data before it
// and the typed data after it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/eip712.h"
#include "core/eip712_lines.h"
#include "core/json.h"
#include "fuzz/fuzz_check.h"

namespace {

// How many strings of one input get edited: enough for the names and values of a small request.
constexpr std::size_t kEditedStrings = 16;

// Edits that would let a name or value imitate a neighbour if the lines showed it loosely.
std::vector<std::string> edits_of(const std::string& text) {
  std::vector<std::string> edits{text + " ",     " " + text,         "  " + text,        text + ", x",
                                 text + "\u00ad", text + "\\",       text + "\"",        "(" + text + ")"};
  if (!text.empty()) edits.push_back(text.substr(0, text.size() - 1));
  return edits;
}

// Every string value of `value` (member names stay), in order, up to `limit`.
void collect_strings(core::JsonValue& value, std::vector<core::JsonValue*>& out, std::size_t limit) {
  if (out.size() >= limit) return;
  if (value.is_string()) {
    out.push_back(&value);
  } else if (auto* items = value.as_array()) {
    for (core::JsonValue& item : *items) collect_strings(item, out, limit);
  } else if (auto* members = value.as_object()) {
    for (core::JsonMember& member : *members) collect_strings(member.value, out, limit);
  }
}

struct Shown {
  core::Hash32 digest;
  core::TypedDataLines lines;
};

// The digest and the complete lines of a request that passes the checks; nothing otherwise.
std::optional<Shown> shown(const core::JsonValue& typed) {
  if (!core::check_typed_data(typed)) return std::nullopt;
  const auto digest = core::typed_data_digest(typed);
  if (!digest) return std::nullopt;
  auto lines = core::typed_data_lines(typed, core::kShownTypedDataLines);
  if (!lines || !lines->complete) return std::nullopt;
  return Shown{*digest, std::move(*lines)};
}

void check_pair(const Shown& a, const core::JsonValue& other) {
  const auto b = shown(other);
  if (!b || a.lines.lines != b->lines.lines || a.lines.cut || b->lines.cut) return;
  fuzz::check(a.digest == b->digest, "equal lines without a cut-off sign different digests", core::to_json(other));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const auto typed = core::parse_json(input.substr(0, nul), core::kJsonRequestDepth);
  if (!typed) return 0;
  if (!core::check_typed_data(*typed)) return 0;

  const auto digest = core::typed_data_digest(*typed);
  const auto lines = core::typed_data_lines(*typed, core::kShownTypedDataLines);
  (void)core::domain_chain_id(*typed);
  // Typed data that cannot be shown is refused, as an Input error, so it is never signed.
  if (!lines) {
    fuzz::check(lines.error().kind == core::ErrorKind::Input, "lines failed with another kind of error");
    return 0;
  }
  if (!lines->complete) return 0;

  const auto digest_again = core::typed_data_digest(*typed);
  fuzz::check(digest == digest_again, "a second digest differs");
  const auto lines_again = core::typed_data_lines(*typed, core::kShownTypedDataLines);
  fuzz::check(lines_again.has_value() && lines_again->complete && lines_again->lines == lines->lines,
              "second lines differ");
  const auto compared = core::typed_data_lines(*typed, core::line_budget_to_compare(lines->lines));
  fuzz::check(compared.has_value() && compared->complete && compared->lines == lines->lines,
              "the comparing budget does not make the shown lines");

  if (!digest) return 0;
  const Shown first{*digest, *lines};
  if (nul != std::string_view::npos) {
    if (const auto second = core::parse_json(input.substr(nul + 1), core::kJsonRequestDepth)) check_pair(first, *second);
  }
  core::JsonValue edited = *typed;
  std::vector<core::JsonValue*> strings;
  collect_strings(edited, strings, kEditedStrings);
  for (core::JsonValue* text : strings) {
    const std::string original = *text->as_string();
    for (std::string& edit : edits_of(original)) {
      *text = core::JsonValue::string(std::move(edit));
      check_pair(first, edited);
    }
    *text = core::JsonValue::string(original);
  }
  return 0;
}
