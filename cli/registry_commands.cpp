/*
 * Builds and sends the transactions that the bond, set-signer and set-exit commands make to the
 * registry of the node's network. Each run_ function parses its arguments in a fixed order, turns
 * them into the registry's call data and value, and passes them to send_registry_transaction. That
 * function refuses a network without a registry, finds the sender, prepares the envelope and shows
 * its sentences, then either prints the envelope for a dry run or signs and broadcasts it.
 * reveal_calldata lays out the 96 bytes of a claim that reveals a secret. Nothing is kept between
 * calls.
 */
#include "cli/registry_commands.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "cli/call_envelope.h"
#include "cli/chain_identity.h"
#include "cli/key_acquisition.h"
#include "cli/transaction_broadcast.h"
#include "core/amount.h"
#include "core/display.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/transaction_json.h"
#include "keys/key_signer.h"

namespace cli {
namespace {

// A bond or a change of exit must carry value: without it the registry reads the same bytes as a read or
// as a change of the signing key, and that would be signed and sent at once.
core::Result<core::U256> nonzero_amount(std::string_view text, std::string_view command) {
  // A parse error is returned unchanged, so text such as "1.x" is reported as not an amount before
  // the zero test is reached. Text such as "0.000" parses and then fails the zero test.
  auto amount = core::parse_amount(text);
  if (!amount) return amount;
  if (core::is_zero(*amount)) {
    return core::fail(core::ErrorKind::Input, std::string(command) + " needs an amount above 0 CVN");
  }
  return amount;
}

}  // namespace

core::Result<CommandOutcome> send_registry_transaction(rpc::RpcClient& client, const Cli& cli, WalletIo& io,
                                             const core::U256& value, std::span<const std::uint8_t> data,
                                             const RegistrySending& sending) {
  const auto network = chain_identity(client);
  if (!network) return std::unexpected(network.error());
  // The registry is checked before any key is loaded. On a network without a registry, a missing
  // vault or password file is therefore never the error reported.
  if (!network->registry) {
    return core::fail(core::ErrorKind::Refused,
                      core::fill("{} carries no bond registry the wallet knows (genesis {}); a bond is only built "
                                 "for a pinned authority chain",
                                 {network->name, network->genesis.value_or("unread")}));
  }
  const core::Address registry = network->registry->address;

  std::optional<keys::WalletKey> key;
  core::Address sender;  // twenty zero bytes: a dry run that names no key
  // A dry run still loads the key when --key-hex or --vault is given, so its envelope carries the
  // real sender and nonce. Only a dry run with neither option is built from the zero address.
  if (!sending.dry_run || cli.key_hex || cli.vault) {
    auto loaded = load_signing_key(io.files, cli, sending.password_file);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    key.emplace(std::move(*loaded));
    sender = key->address();
  }

  const auto envelope = prepare_call_envelope(client, sender, registry, value, data, sending.gas);
  if (!envelope) return std::unexpected(envelope.error());
  // The sentences go to standard error before the dry-run output and before signing, so they are
  // shown even when signing or broadcasting then fails.
  if (auto shown = write_sentences(io.err, envelope->sentences); !shown) return std::unexpected(shown.error());

  if (sending.dry_run) {
    auto written = io.out.write_line(core::unsigned_envelope_text(*envelope) + "\n");
    if (!written) return std::unexpected(written.error());
    return CommandOutcome::Success;
  }
  // This line is reached only when dry_run is false. In that case the condition above always
  // loaded a key, so *key is set.
  const auto signed_envelope = keys::sign_envelope(*key, *envelope);
  if (!signed_envelope) return std::unexpected(signed_envelope.error());
  const auto hash = broadcast_signed(client, *signed_envelope);
  if (!hash) return std::unexpected(hash.error());
  return report_sent(io, *hash);
}

platform::SecureBuffer reveal_calldata(std::span<const std::uint8_t, 32> secret, const core::Address& claimant) {
  platform::SecureBuffer data(96);
  // The secret fills bytes 0..31. The claimant's 20 bytes fill bytes 44..63, the end of the second
  // 32-byte word (32 + 12 = 44). Bytes 32..43 and 64..95 are not written here.
  std::ranges::copy(secret, data.data());
  std::ranges::copy(claimant.bytes, data.data() + 44);
  return data;
}

core::Result<CommandOutcome> run_bond(rpc::RpcClient& client, const Cli& cli, const Bond& command, WalletIo& io) {
  const auto key = core::parse_identity_key(command.key);
  if (!key) return std::unexpected(key.error());
  core::Bytes data;
  // The exit is parsed before the amount, so a bad exit is reported before a bad amount; set-exit
  // below checks its amount first. With an exit, the data is the key word plus the exit word. That
  // is 64 bytes, the same length as set_signer_data, so only the nonzero value keeps the call from
  // reading as a change of signer.
  if (command.exit) {
    const auto exit = core::parse_address(*command.exit);
    if (!exit) return std::unexpected(exit.error());
    data = core::bond_exit_data(*key, *exit);
  } else {
    data = core::bond_data(*key);
  }
  const auto amount = nonzero_amount(command.amount, "bond");
  if (!amount) return std::unexpected(amount.error());
  return send_registry_transaction(client, cli, io, *amount, data,
                                   {command.password_file, command.gas, command.dry_run});
}

core::Result<CommandOutcome> run_set_signer(rpc::RpcClient& client, const Cli& cli, const SetSigner& command, WalletIo& io) {
  const auto key = core::parse_identity_key(command.key);
  if (!key) return std::unexpected(key.error());
  const auto signer = core::parse_identity_key(command.signer);
  if (!signer) return std::unexpected(signer.error());
  // This call carries a zero value with the key and signer as its 64 bytes of data, so no amount
  // is taken.
  return send_registry_transaction(client, cli, io, core::U256{}, core::set_signer_data(*key, *signer),
                                   {command.password_file, command.gas, command.dry_run});
}

core::Result<CommandOutcome> run_set_exit(rpc::RpcClient& client, const Cli& cli, const SetExit& command, WalletIo& io) {
  const auto key = core::parse_identity_key(command.key);
  if (!key) return std::unexpected(key.error());
  const auto amount = nonzero_amount(command.amount, "set-exit");
  if (!amount) return std::unexpected(amount.error());
  const auto exit = core::parse_address(command.exit);
  if (!exit) return std::unexpected(exit.error());
  return send_registry_transaction(client, cli, io, *amount, core::bond_exit_data(*key, *exit),
                                   {command.password_file, command.gas, command.dry_run});
}

}  // namespace cli
