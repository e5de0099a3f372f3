#pragma once

#include "cli/wallet_command.h"
#include "cli/wallet_io.h"
#include "core/error.h"

namespace cli {

// The four commands that deal with the wallet's secret itself. None talks to the node. Every secret they
// hold (the password, the words, standard input, the sealed text, the key) lives in a wiping buffer, and
// nothing is written to standard output before the last step that can fail. One thread only.

// The key-derivation costs of the vaults that create and import write, fixed: Argon2id over 256 MiB, 3
// passes.
inline constexpr std::uint32_t kWalletKdfMemoryKib = 262144;
inline constexpr std::uint32_t kWalletKdfPasses = 3;

// A new wallet of 24 new words, sealed into a new vault file at --vault, then shown once:
//   "address {checksum}\n", "vault   {path}\n",
//   "words (shown once; write them down; anyone with them has your CVN):\n", "{n:>4}. {word}\n" each.
// Failures, in order: Input "--vault is needed"; Input "that vault file exists; choose another path" when
// anything is at the path (a link counted as itself; looked at again when the file is made, so a file that
// appeared meanwhile is refused and kept as it was); the errors of read_password_file; Vault "the password
// needs at least 8 characters" (counted in characters); the Io error of writing the file (a file made
// but not written whole is removed again). A failure of standard output after the file was written is an
// Io error too; the file stays.
[[nodiscard]] core::Result<void> run_create(const Cli& cli, const Create& command, WalletIo& io);

// A vault for words or a key piped in, written as create writes it (backed_up true), then
// "address {checksum}\n". The trimmed input is a key when it is 64 bytes long or begins with "0x", and is
// sealed as typed; otherwise words, sealed normalised. Failures, in order: "--vault is needed", the
// exists text, Input "pass --stdin and pipe the words or the key in" (standard input not read), the errors
// of read_stdin_secret, of key_from_hex or of the words ("{} words: a phrase has 12, 15, 18, 21 or 24",
// "the words are not a valid phrase: ..."), then those of the password and the write as for create.
[[nodiscard]] core::Result<void> run_import(const Cli& cli, const Import& command, WalletIo& io);

// The vault's public part without opening it: {"address":..,"backed_up":..,"kind":..} and "\n". The
// errors of read_vault.
[[nodiscard]] core::Result<void> run_address(const Cli& cli, WalletIo& io);

// The address at m/44'/60'/0'/0/{index} of words read from standard input: "{path} {checksum}\n". The
// errors of read_stdin_secret, of the words, and Key "derivation path: invalid child number" for an index
// of 2^31 or more. No vault and no node are looked at.
[[nodiscard]] core::Result<void> run_derive(const Derive& command, WalletIo& io);

}  // namespace cli
