#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/wallet_command.h"
#include "core/error.h"
#include "keys/key_signer.h"
#include "keys/vault_file.h"
#include "platform/file_system.h"
#include "platform/secure_buffer.h"

namespace cli {

// The reading of vaults, passwords and secrets that the command bodies share, and the key they sign
// with. None of these writes to a stream or leaves a file behind; secrets come back only in wiping
// buffers. One thread only.

// The vault file at `path`, not opened: Input "--vault is needed" without a path; an Io error when the
// file cannot be read (the system's text) or is not UTF-8 ("the vault file is not valid UTF-8"); the Json
// errors of the vault's reader, with their position.
[[nodiscard]] core::Result<keys::VaultFile> read_vault(platform::FileSystem& files,
                                                       const std::optional<std::string>& path);

// The largest password, seed or secret file read.
inline constexpr std::size_t max_secret_file_bytes = 64 << 10;
// The most standard input read: an envelope with the largest call data fits well.
inline constexpr std::size_t max_stdin_bytes = 4 << 20;

// The password in the file at `path`: its text without the CRs and LFs that end it (nothing else is cut;
// possibly empty). The file may be a pipe, a FIFO (its writer is waited for) or a device such as
// /dev/stdin, so that a password manager can hand the password over without a file on the disk. An Io
// error when the file cannot be read (the system's text), is a folder ("the password file is a folder"),
// holds more than max_secret_file_bytes ("the password file is over {} bytes"; /dev/zero ends there) or is
// not UTF-8 ("the password file is not valid UTF-8"). Its length is judged by whoever uses it.
[[nodiscard]] core::Result<platform::SecureBuffer> read_password_file(const std::string& path);

// All of the input `fd` until its end, unchanged. An Io error when reading fails (the system's text), when
// more than max_stdin_bytes arrive ("standard input is over {} bytes"; /dev/zero ends there) or the text
// is not UTF-8 ("standard input is not valid UTF-8"). No prompt; blocks until the input ends.
[[nodiscard]] core::Result<platform::SecureBuffer> read_stdin_secret(int fd);

// The key to sign with, in this order:
//   --key-hex given: keys::key_from_hex of it; nothing else is looked at, not even whether the vault or
//     the password file exist;
//   read_vault of --vault (its errors; the vault is read before the password is asked for);
//   Input "--password-file is needed" without `password_file`;
//   read_password_file; keys::unseal_vault (a wrong password: Vault "wrong password, or the vault file is
//     damaged"; a vault's costs beyond the bounds are refused before any derivation);
//   the stored secret made into a key: key_from_hex of a key, key_from_phrase at index 0 of words.
// The key's address is not compared with the vault's public part. The password and the secret's text are
// wiped on every path. At most one key derivation of the vault's cost.
[[nodiscard]] core::Result<keys::WalletKey> load_signing_key(platform::FileSystem& files, const Cli& cli,
                                                             const std::optional<std::string>& password_file);

}  // namespace cli
