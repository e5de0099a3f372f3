/*
 * Implements create, import, address and derive. Create and import share one path: new_vault_path
 * refuses a missing --vault or an occupied path before any password or secret is read. The key is
 * then derived to learn the address, and write_new_vault seals the secret and makes the file,
 * turning EEXIST into the same refusal as the first look. Their output is written in a single
 * write only after the file exists.
 */
#include "cli/vault_commands.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "cli/key_acquisition.h"
#include "core/address.h"
#include "core/json.h"
#include "keys/key_signer.h"
#include "keys/mnemonic.h"
#include "core/unicode.h"
#include "keys/vault_file.h"
#include "keys/vault_seal.h"

namespace cli {
namespace {

// Shared by the first look and by the EEXIST case, so a path filled while the key was being
// derived reads the same as one taken from the start.
constexpr std::string_view kExists = "that vault file exists; choose another path";

// Seals `secret` under the password and makes the vault file; an entry that appeared at the path since
// the first look is refused as that look would have refused it, and left alone.
core::Result<void> write_new_vault(const std::string& path, const keys::Secret& secret,
                                   const platform::SecureBuffer& password, const keys::Public& public_part,
                                   bool backed_up, platform::FileSystem& files) {
  // Sealing runs the fixed, slow key derivation. Another program may make the path meanwhile,
  // which is why create_new checks again below.
  auto vault = keys::seal_vault(secret, password.view(), public_part,
                                keys::new_kdf_params(kWalletKdfMemoryKib, kWalletKdfPasses));
  if (!vault) return std::unexpected(std::move(vault.error()));
  vault->backed_up = backed_up;
  auto made = files.create_new(path, keys::vault_file_text(*vault));
  // An existing entry becomes the Input refusal. Any other error from create_new passes through as
  // it came.
  if (!made && made.error().os_code == EEXIST) return core::fail(core::ErrorKind::Input, std::string(kExists));
  return made;
}

// The checks every new vault starts with, before anything is read or derived.
core::Result<std::string> new_vault_path(const Cli& cli, platform::FileSystem& files) {
  if (!cli.vault) return core::fail(core::ErrorKind::Input, "--vault is needed");
  // Any kind of entry counts, a folder or a dangling link included, so what is already at the path
  // is left alone.
  if (files.has_entry(*cli.vault)) return core::fail(core::ErrorKind::Input, std::string(kExists));
  return *cli.vault;
}

std::string address_line(const core::Address& address) { return "address " + core::checksum_text(address) + "\n"; }

}  // namespace

core::Result<void> run_create(const Cli& cli, const Create& command, WalletIo& io) {
  auto path = new_vault_path(cli, io.files);
  if (!path) return std::unexpected(std::move(path.error()));
  auto password = read_password_file(command.password_file);
  if (!password) return std::unexpected(std::move(password.error()));
  keys::Secret secret{keys::SecretKind::Phrase, keys::new_phrase()};
  // Index 0 of the fresh phrase gives the address that the public part records and the output
  // shows.
  auto key = keys::key_from_phrase(secret.text.view(), 0);
  if (!key) return std::unexpected(std::move(key.error()));
  const keys::Public public_part{key->address(), keys::SecretKind::Phrase, io.clock.unix_seconds(), std::nullopt};
  // backed_up is false here because the words have not been shown to the person yet.
  if (auto written = write_new_vault(*path, secret, *password, public_part, false, io.files); !written) {
    return written;
  }

  // The words go out in one wiping buffer, written once.
  platform::SecureBuffer shown;
  shown.append(address_line(key->address()));
  shown.append("vault   " + *path + "\n");
  shown.append(std::string_view("words (shown once; write them down; anyone with them has your CVN):\n"));
  std::string_view words = secret.text.view();
  // Splits on single spaces. Numbers below 10 get three spaces of padding and the rest two, so
  // word 9 is "   9. " and word 10 is "  10. ". The last word has no space after it, so npos
  // empties the view and ends the loop.
  for (int number = 1; !words.empty(); ++number) {
    const std::size_t space = words.find(' ');
    shown.append(std::string_view(number < 10 ? "   " : "  "));
    shown.append(std::to_string(number));
    shown.append(std::string_view(". "));
    shown.append(words.substr(0, space));
    shown.push_back('\n');
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
  }
  // Only reached once the vault file exists. A failure here leaves the file in place.
  return io.out.write_line(shown.view());
}

core::Result<void> run_import(const Cli& cli, const Import& command, WalletIo& io) {
  auto path = new_vault_path(cli, io.files);
  if (!path) return std::unexpected(std::move(path.error()));
  if (!command.use_stdin) return core::fail(core::ErrorKind::Input, "pass --stdin and pipe the words or the key in");
  auto input = read_stdin_secret(io.stdin_fd);
  if (!input) return std::unexpected(std::move(input.error()));

  // Trimming first lets a pasted key with surrounding spaces or a trailing CRLF still measure 64
  // bytes.
  const std::string_view typed = core::trim_unicode(input->view());
  // Only the length or a lower-case "0x" decides. Sixty-four bytes of words count as a key and
  // then fail as hex, and "0X..." is taken as one word.
  const bool is_key = typed.size() == 64 || typed.starts_with("0x");
  keys::Secret secret{is_key ? keys::SecretKind::Key : keys::SecretKind::Phrase, {}};
  if (is_key) {
    secret.text = platform::SecureBuffer(typed);  // sealed as typed, its "0x" and case kept
  } else {
    auto words = keys::normalize_phrase(typed);
    if (!words) return std::unexpected(std::move(words.error()));
    secret.text = std::move(*words);
  }
  // The key is checked before the password file is read, so a bad key is reported even when the
  // password file is missing.
  auto key = is_key ? keys::key_from_hex(secret.text.view()) : keys::key_from_phrase(secret.text.view(), 0);
  if (!key) return std::unexpected(std::move(key.error()));

  auto password = read_password_file(command.password_file);
  if (!password) return std::unexpected(std::move(password.error()));
  const keys::Public public_part{key->address(), secret.kind, io.clock.unix_seconds(), std::nullopt};
  // The person already holds the words or the key they typed.
  if (auto written = write_new_vault(*path, secret, *password, public_part, true, io.files); !written) {
    return written;
  }
  return io.out.write_line(address_line(key->address()));
}

core::Result<void> run_address(const Cli& cli, WalletIo& io) {
  auto vault = read_vault(io.files, cli.vault);
  if (!vault) return std::unexpected(std::move(vault.error()));
  core::JsonValue shown = core::JsonValue::object();
  shown.set("address", core::JsonValue::string(core::checksum_text(vault->public_part.address)));
  // Taken from the vault's public part. No password is read and nothing is unsealed.
  shown.set("backed_up", core::JsonValue::boolean(vault->backed_up));
  shown.set("kind", core::JsonValue::string(std::string(keys::secret_kind_text(vault->public_part.kind))));
  return io.out.write_line(core::to_json(shown) + "\n");
}

core::Result<void> run_derive(const Derive& command, WalletIo& io) {
  auto input = read_stdin_secret(io.stdin_fd);
  if (!input) return std::unexpected(std::move(input.error()));
  // The index goes straight to key_from_phrase; an index of 2^31 or more is refused there.
  auto key = keys::key_from_phrase(input->view(), command.index);
  if (!key) return std::unexpected(std::move(key.error()));
  return io.out.write_line("m/44'/60'/0'/0/" + std::to_string(command.index) + " " +
                           core::checksum_text(key->address()) + "\n");
}

}  // namespace cli
