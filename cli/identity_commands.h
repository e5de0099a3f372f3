#pragma once

#include "cli/wallet_command.h"
#include "cli/wallet_io.h"
#include "core/error.h"

namespace cli {

// The two public keys that a 32-byte identity secret held in a file stands for. Neither talks to the node
// or looks at a vault. The file's text and the secret stay in wiping buffers; only the public key is
// written, as "0x", 64 lower-case hex digits and "\n". One thread only.
//
// --seed-file may be a pipe, a FIFO (its writer is waited for) or a device as well as a regular file.
// Failures, in order: the Io error of reading --seed-file (the system's text; Io "the seed file is a
// folder", "the seed file is over {} bytes"); Io "the seed file is not valid UTF-8"; the errors of
// authority::parse_secret32 (hex errors, Input "a 32-byte secret has 32 bytes, not {}"); the Io error of
// writing standard output.

// The identity key G(sk) that the registry bonds.
[[nodiscard]] core::Result<void> run_identity(const Identity& command, WalletIo& io);

// The Ed25519 public key (RFC 8032) of the secret taken as a seed: the key that signs for the identity.
[[nodiscard]] core::Result<void> run_signing_key(const SigningKey& command, WalletIo& io);

}  // namespace cli
