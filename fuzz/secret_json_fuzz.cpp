// The sealed plaintext reader: what reads is written and reads back to the same secret, and no error text
// holds the secret's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/json.h"
#include "core/secret_json.h"
#include "fuzz/fuzz_check.h"

namespace {

// The texts that a Secret's reader may put in an error: the secret's text could be one of them by chance.
constexpr std::string_view kFixedTexts[] = {
    "invalid type: string, expected struct Secret",  "invalid type: string, expected string or map",
    "invalid type: string, expected unit variant",   "invalid type: string, expected a string",
    "invalid length 0, expected struct Secret with 2 elements",
    "invalid length 1, expected struct Secret with 2 elements",
    "invalid value: map, expected map with a single key",
    "unknown variant ``, expected `phrase` or `key`",
};

bool fixed_text_holds(std::string_view candidate) {
  return std::ranges::any_of(kFixedTexts, [&](std::string_view t) { return t.find(candidate) != t.npos; });
}

// The strings that stand where the secret's text is read: the "text" member of the object form and the
// second value of the array form.
std::vector<std::string> secret_texts(const core::JsonValue& value) {
  std::vector<std::string> out;
  if (const auto* members = value.as_object()) {
    for (const core::JsonMember& member : *members) {
      if (member.name == "text" && member.value.is_string()) out.push_back(*member.value.as_string());
    }
  } else if (const auto* items = value.as_array(); items != nullptr && items->size() >= 2) {
    if ((*items)[1].is_string()) out.push_back(*(*items)[1].as_string());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> plaintext(data, size);
  const auto secret = core::parse_secret(plaintext);
  if (secret) {
    const platform::SecureBuffer written = core::secret_plaintext(*secret);
    const auto again = core::parse_secret(written.bytes());
    fuzz::check(again.has_value() && again->kind == secret->kind && again->text.view() == secret->text.view(),
                "a secret does not round-trip");
    return 0;
  }
  const auto document = core::parse_json_document(fuzz::as_text(data, size));
  if (!document) return 0;
  const std::string message = fuzz::without_found_text(secret.error().message);
  for (const std::string& text : secret_texts(*document)) {
    if (text.size() < 4 || fixed_text_holds(text)) continue;
    fuzz::check(message.find(text) == std::string::npos, "an error holds the secret's text", message);
  }
  return 0;
}
