#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "testing/known_phrase.h"

#include "keys/vault_file.h"

namespace cli::testing {

using corvan_testing::kPhrase;
using corvan_testing::kPhraseAddress;
// The key of 32 bytes 0x46, and its address.
inline constexpr std::string_view kKeyHex = "4646464646464646464646464646464646464646464646464646464646464646";
inline constexpr std::string_view kKeyAddress = "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F";

// A vault holding `text` as a secret of `kind`, sealed under `password` with the light key-derivation
// profile (any vault opens whatever its costs), as its file's text. Fails the test when sealing fails.
[[nodiscard]] std::string light_vault_text(keys::SecretKind kind, std::string_view text, std::string_view password);

// Writes `bytes` to the file at `path`, replacing it.
void write_bytes(const std::string& path, std::string_view bytes);
// The bytes of the file at `path`; "<missing>" when it cannot be read.
[[nodiscard]] std::string read_bytes(const std::string& path);

}  // namespace cli::testing
