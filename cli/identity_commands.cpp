/*
 * Reads a 32-byte secret from a seed file and writes one public key made from it to the command's
 * output. read_seed_secret reads the file into a wiping buffer, checks that it is UTF-8 and parses
 * the secret. print_public_key runs that step, then hands the secret's bytes to the derivation it
 * is given as a callable, so run_identity and run_signing_key differ only in their lambda. An
 * error from any step is returned as it is, and nothing is written before the key is known.
 */
#include "cli/identity_commands.h"

#include <span>
#include <utility>

#include "authority/identity_key.h"
#include "core/hex.h"
#include "core/unicode.h"
#include "cli/key_acquisition.h"
#include "platform/secret_reader.h"

namespace cli {
namespace {

// The secret of the seed file; the file's text is wiped when this returns, the secret's buffer when the
// caller drops it.
core::Result<platform::SecureBuffer> read_seed_secret(const std::string& path) {
  auto text = platform::read_secret_file(path, max_secret_file_bytes, "the seed file");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!core::is_valid_utf8(text->view())) return core::fail_io("the seed file is not valid UTF-8");
  return authority::parse_secret32(text->view());
}

template <typename PublicKeyOf>
core::Result<void> print_public_key(const std::string& seed_file, WalletIo& io, PublicKeyOf public_key_of) {
  const auto secret = read_seed_secret(seed_file);
  // The error is copied, not moved, because `secret` is const; the secret's buffer is dropped on
  // this return as on any other.
  if (!secret) return std::unexpected(secret.error());
  const std::span<const std::uint8_t, 32> sk(secret->data(), 32);  // parse_secret32 gives exactly 32 bytes
  return io.out.write_line(core::hex_encode(public_key_of(sk)) + "\n");
}

}  // namespace

core::Result<void> run_identity(const Identity& command, WalletIo& io) {
  return print_public_key(command.seed_file, io,
                          [](std::span<const std::uint8_t, 32> sk) { return authority::identity_of_secret(sk); });
}

core::Result<void> run_signing_key(const SigningKey& command, WalletIo& io) {
  return print_public_key(command.seed_file, io,
                          [](std::span<const std::uint8_t, 32> sk) { return authority::ed25519_public_key(sk); });
}

}  // namespace cli
