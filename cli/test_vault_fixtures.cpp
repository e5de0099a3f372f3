/*
 * Builds files for tests: a vault sealed with the light key-derivation profile, plus raw byte
 * writes and reads. Each helper reports failure through the test rather than by throwing.
 */
#include "cli/test_vault_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/address.h"
#include "keys/key_signer.h"
#include "keys/mnemonic.h"
#include "keys/vault_seal.h"

namespace cli::testing {

std::string light_vault_text(keys::SecretKind kind, std::string_view text, std::string_view password) {
  // The key is derived only for its address, using phrase index 0; the vault seals the text itself
  // as the secret.
  auto key = kind == keys::SecretKind::Key ? keys::key_from_hex(text) : keys::key_from_phrase(text, 0);
  EXPECT_TRUE(key.has_value());
  // The test has already been failed here, and an empty text is returned.
  if (!key) return {};
  const keys::Secret secret{kind, platform::SecureBuffer(text)};
  const keys::Public public_part{key->address(), kind, 1700000000, std::nullopt};
  auto vault = keys::seal_vault(secret, password, public_part, keys::light_kdf_params());
  EXPECT_TRUE(vault.has_value());
  return vault ? keys::vault_file_text(*vault) : std::string();
}

void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(file.good()) << "cannot write " << path;
}

std::string read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // "<missing>" makes a comparison with expected content fail visibly, rather than match an empty
  // file.
  if (!file) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace cli::testing
