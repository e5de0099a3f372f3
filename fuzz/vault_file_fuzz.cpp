// The vault file reader: a file that reads is written back to a text that reads to the same vault; and an
// error repeats a string of the file only where it names what it found instead of a field's value (a
// string of the wrong type, an unknown variant). Seen by reading the file again with every string
// replaced by a marker.
#include <cstddef>
#include <cstdint>

#include "core/json.h"
#include "keys/vault_file.h"
#include "keys/vault_reader.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto vault = keys::parse_vault_file(text)) {
    const auto again = keys::parse_vault_file(keys::vault_file_text(*vault));
    fuzz::check(again.has_value() && *again == *vault, "a vault file does not round-trip");
    (void)keys::public_aad(vault->public_part);
  }
  const auto document = core::parse_json_document(text);
  if (!document) return 0;
  const auto marked = keys::parse_vault_file(core::to_json(fuzz::with_strings_marked(*document, fuzz::Marking::Every)));
  if (!marked) {
    fuzz::check(!fuzz::repeats_marker(marked.error().message), "an error repeats a string of the vault file",
                marked.error().message);
  }
  return 0;
}
