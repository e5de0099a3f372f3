// The vault file reader: a file that reads is written back to a text that reads to the same vault, and an
// error text quotes a string of the file only where it names what it found instead of a field's value
// (a wrong-typed string, an unknown variant), never elsewhere.
#include <cstddef>
#include <cstdint>

#include "core/json.h"
#include "core/vault_file.h"
#include "core/vault_reader.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto vault = core::parse_vault_file(text);
  if (vault) {
    const auto again = core::parse_vault_file(core::vault_file_text(*vault));
    fuzz::check(again.has_value() && *again == *vault, "a vault file does not round-trip");
    (void)core::public_aad(vault->public_part);
    return 0;
  }
  const auto document = core::parse_json(text);
  if (!document) return 0;
  const std::string message = fuzz::without_found_text(vault.error().message);
  for (const std::string& value : fuzz::string_values(*document, 8)) {
    fuzz::check(message.find(value) == std::string::npos, "an error quotes a string of the vault file", message);
  }
  return 0;
}
