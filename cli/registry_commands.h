#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "cli/wallet_command.h"
#include "cli/command_outcome.h"
#include "cli/wallet_io.h"
#include "core/address.h"
#include "core/error.h"
#include "core/u256.h"
#include "platform/secure_buffer.h"
#include "rpc/rpc_client.h"

namespace cli {

// The commands that send transactions to the identity registry of an authority chain. Registry calls
// carry no selector: the registry tells them apart by their length and by whether they carry value, so
// a wrong length or a zero value turns one operation into another. Sentences go to standard error, the
// envelope or the node's hash to standard output as the last thing. One thread only.

// How the registry transaction is to be sent: the command's --password-file, --gas and --dry-run.
struct RegistrySending {
  std::optional<std::string> password_file;
  std::optional<std::uint64_t> gas;
  bool dry_run = false;
};

// A transaction of `value` with `data` to the registry of the node's network, in this order:
// chain_identity; Refused "{network} carries no bond registry the wallet knows (genesis {genesis or
// "unread"}); a bond is only built for a pinned authority chain" when the network has none (before any key
// is looked for); the sender: the zero address for a dry run without --key-hex and --vault, else
// load_signing_key with the password file; prepare_call_envelope (which asks chain_identity again); the
// sentences ("  {}\n" each) on standard error. A dry run then writes the envelope (pretty, record order)
// and "\n" to standard output; otherwise the envelope is signed and broadcast (broadcast_signed) and the
// node's hash is told by report_sent (SentHashOnErrorStream when standard output fails).
[[nodiscard]] core::Result<CommandOutcome> send_registry_transaction(rpc::RpcClient& client, const Cli& cli, WalletIo& io,
                                                           const core::U256& value, std::span<const std::uint8_t> data,
                                                           const RegistrySending& sending);

// The data of a claim by revealing its secret: the secret, the claimant as an address word (12 zero
// bytes, its 20 bytes), 32 zero bytes. 96 bytes in a wiping buffer, since they hold the secret.
[[nodiscard]] platform::SecureBuffer reveal_calldata(std::span<const std::uint8_t, 32> secret,
                                                     const core::Address& claimant);

// bond: --key (parse_identity_key), --exit when given (parse_address; the data then names the exit),
// --amount (parse_amount; Input "bond needs an amount above 0 CVN" for zero, since the registry would
// read a valueless call as a read or a change of signing key), then send_registry_transaction.
[[nodiscard]] core::Result<CommandOutcome> run_bond(rpc::RpcClient& client, const Cli& cli, const Bond& command, WalletIo& io);

// set-signer: --key, then --signer (parse_identity_key each); value 0.
[[nodiscard]] core::Result<CommandOutcome> run_set_signer(rpc::RpcClient& client, const Cli& cli, const SetSigner& command,
                                                WalletIo& io);

// set-exit: --key, --amount (zero refused with Input "set-exit needs an amount above 0 CVN", as for bond),
// --exit; the data of a bond with an exit and the amount as value.
[[nodiscard]] core::Result<CommandOutcome> run_set_exit(rpc::RpcClient& client, const Cli& cli, const SetExit& command,
                                              WalletIo& io);

}  // namespace cli
