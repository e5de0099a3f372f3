/*
 * Dispatches a parsed command line to the function that runs its subcommand. A single RPC client
 * is built from the --rpc value and passed only to the subcommands that take one. Functions that
 * only succeed or fail go through finished. Functions that return a CommandOutcome themselves pass
 * it through unchanged.
 */
#include "cli/run_wallet_command.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "cli/chain_reports.h"
#include "cli/claim_command.h"
#include "cli/envelope_commands.h"
#include "cli/payment_commands.h"
#include "cli/draw_command.h"
#include "cli/identity_commands.h"
#include "cli/receipts_command.h"
#include "cli/registry_commands.h"
#include "cli/vault_commands.h"
#include "rpc/rpc_client.h"

namespace cli {
namespace {

// A body that either succeeds or fails: success is status 0.
core::Result<CommandOutcome> finished(core::Result<void> result) {
  // An error is moved out and passed on unchanged, and any success becomes Success, the status-0
  // outcome.
  if (!result) return std::unexpected(std::move(result.error()));
  return CommandOutcome::Success;
}

}  // namespace

core::Result<CommandOutcome> run_wallet_command(Cli cli, WalletIo& io) {
  // The client is made before dispatch for every subcommand, including those that never receive
  // it.
  rpc::RpcClient client(cli.rpc);
  return std::visit(
      [&](const auto& command) -> core::Result<CommandOutcome> {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Command, Create>) {
          return finished(run_create(cli, command, io));
        } else if constexpr (std::is_same_v<Command, Import>) {
          return finished(run_import(cli, command, io));
        } else if constexpr (std::is_same_v<Command, Address>) {
          return finished(run_address(cli, io));
        } else if constexpr (std::is_same_v<Command, Derive>) {
          return finished(run_derive(command, io));
        } else if constexpr (std::is_same_v<Command, Prepare>) {
          return finished(run_prepare(client, command, io));
        } else if constexpr (std::is_same_v<Command, Sign>) {
          return finished(run_sign(cli, command, io));
        } else if constexpr (std::is_same_v<Command, Broadcast>) {
          // Broadcast, send, the registry commands, claim and receipts return their own
          // CommandOutcome, which may be an outcome other than Success, so they bypass finished.
          return run_broadcast(client, io);
        } else if constexpr (std::is_same_v<Command, Send>) {
          return run_send(cli, client, command, io);
        } else if constexpr (std::is_same_v<Command, Simulate>) {
          return finished(run_simulate(client, command, io));
        } else if constexpr (std::is_same_v<Command, Settlement>) {
          return finished(run_settlement(client, command, io));
        } else if constexpr (std::is_same_v<Command, SignHash>) {
          return finished(run_sign_hash(cli, command, io));
        } else if constexpr (std::is_same_v<Command, SignTx>) {
          return finished(run_sign_tx(cli, command, io));
        } else if constexpr (std::is_same_v<Command, Chain>) {
          return finished(run_chain(client, io));
        } else if constexpr (std::is_same_v<Command, Bond>) {
          return run_bond(client, cli, command, io);
        } else if constexpr (std::is_same_v<Command, SetSigner>) {
          return run_set_signer(client, cli, command, io);
        } else if constexpr (std::is_same_v<Command, SetExit>) {
          return run_set_exit(client, cli, command, io);
        } else if constexpr (std::is_same_v<Command, Claim>) {
          return run_claim(client, cli, command, io);
        } else if constexpr (std::is_same_v<Command, Identity>) {
          return finished(run_identity(command, io));
        } else if constexpr (std::is_same_v<Command, SigningKey>) {
          return finished(run_signing_key(command, io));
        } else if constexpr (std::is_same_v<Command, Draw>) {
          return finished(run_draw(command, client, io));
        } else {
          // Any alternative of cli.command without an arm above falls through to here and fails
          // this assertion at compile time, so each new subcommand must be given an arm.
          static_assert(std::is_same_v<Command, Receipts>, "every subcommand has its arm");
          return run_receipts(command, io);
        }
      },
      cli.command);
}

}  // namespace cli
