/*
 * Holds the input steps that the wallet commands share: finding the vault, reading a password file
 * or standard input into wiping buffers, and turning them into the signing key. load_signing_key
 * chains the other steps in a fixed order and returns at the first error, so a key given as
 * --key-hex never reaches the file system.
 */
#include "cli/key_acquisition.h"

#include <utility>

#include "keys/mnemonic.h"
#include "core/unicode.h"
#include "keys/vault_reader.h"
#include "keys/vault_seal.h"
#include "platform/secret_reader.h"

namespace cli {

core::Result<keys::VaultFile> read_vault(platform::FileSystem& files, const std::optional<std::string>& path) {
  if (!path) return core::fail(core::ErrorKind::Input, "--vault is needed");
  return keys::load_vault(files, *path);
}

core::Result<platform::SecureBuffer> read_password_file(const std::string& path) {
  auto text = platform::read_secret_file(path, max_secret_file_bytes, "the password file");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!core::is_valid_utf8(text->view())) return core::fail_io("the password file is not valid UTF-8");
  std::size_t end = text->size();
  while (end > 0 && ((*text)[end - 1] == '\r' || (*text)[end - 1] == '\n')) --end;
  text->resize(end);  // in place: the cut bytes are wiped
  return text;
}

core::Result<platform::SecureBuffer> read_stdin_secret(int fd) {
  auto text = platform::read_secret_stream(fd, max_stdin_bytes, "standard input");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!core::is_valid_utf8(text->view())) return core::fail_io("standard input is not valid UTF-8");
  return text;
}

core::Result<keys::WalletKey> load_signing_key(platform::FileSystem& files, const Cli& cli,
                                               const std::optional<std::string>& password_file) {
  if (cli.key_hex) return keys::key_from_hex(cli.key_hex->view());
  auto vault = read_vault(files, cli.vault);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // This is checked after the vault is read, so a vault that cannot be read is reported even when
  // the password option is also missing.
  if (!password_file) return core::fail(core::ErrorKind::Input, "--password-file is needed");
  auto password = read_password_file(*password_file);
  if (!password) return std::unexpected(std::move(password.error()));
  auto secret = keys::unseal_vault(*vault, password->view());
  if (!secret) return std::unexpected(std::move(secret.error()));
  // Any kind other than Key is taken as a phrase, and its key is derived at index 0.
  if (secret->kind == keys::SecretKind::Key) return keys::key_from_hex(secret->text.view());
  return keys::key_from_phrase(secret->text.view(), 0);
}

}  // namespace cli
