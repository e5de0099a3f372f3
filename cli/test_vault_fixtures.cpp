#include "cli/test_vault_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/address.h"
#include "core/key_signer.h"
#include "core/mnemonic.h"
#include "core/vault_seal.h"

namespace cli::testing {

std::string light_vault_text(core::SecretKind kind, std::string_view text, std::string_view password) {
  auto key = kind == core::SecretKind::Key ? core::key_from_hex(text) : core::key_from_phrase(text, 0);
  EXPECT_TRUE(key.has_value());
  if (!key) return {};
  const core::Secret secret{kind, platform::SecureBuffer(text)};
  const core::Public public_part{key->address(), kind, 1700000000, std::nullopt};
  auto vault = core::seal_vault(secret, password, public_part, core::light_kdf_params());
  EXPECT_TRUE(vault.has_value());
  return vault ? core::vault_file_text(*vault) : std::string();
}

void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(file.good()) << "cannot write " << path;
}

std::string read_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace cli::testing
