// The sealed plaintext reader: what reads is written and reads back to the same secret; and no error text
// holds the secret's text. Seen by reading the plaintext again with the strings where the secret stands
// replaced by a marker.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/json.h"
#include "keys/secret_json.h"
#include "fuzz/fuzz_check.h"

namespace {

core::Result<keys::Secret> parse_text(std::string_view text) {
  return keys::parse_secret(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto secret = parse_text(text)) {
    const platform::SecureBuffer written = keys::secret_plaintext(*secret);
    const auto again = keys::parse_secret(written.bytes());
    fuzz::check(again.has_value() && again->kind == secret->kind && again->text.view() == secret->text.view(),
                "a secret does not round-trip");
  }
  const auto document = core::parse_json_document(text);
  if (!document) return 0;
  const auto marked = parse_text(core::to_json(fuzz::with_strings_marked(*document, fuzz::Marking::SecretPlaces)));
  if (!marked) {
    fuzz::check(!fuzz::repeats_marker(marked.error().message), "an error holds the secret's text",
                marked.error().message);
  }
  return 0;
}
