#include "cli/run_wallet_command.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "cli/chain_reports.h"
#include "cli/envelope_commands.h"
#include "cli/payment_commands.h"
#include "cli/vault_commands.h"
#include "rpc/rpc_client.h"

namespace cli {

core::Result<void> run_wallet_command(Cli cli, WalletIo& io) {
  rpc::RpcClient client(cli.rpc);
  return std::visit(
      [&](const auto& command) -> core::Result<void> {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Command, Create>) {
          return run_create(cli, command, io);
        } else if constexpr (std::is_same_v<Command, Import>) {
          return run_import(cli, command, io);
        } else if constexpr (std::is_same_v<Command, Address>) {
          return run_address(cli, io);
        } else if constexpr (std::is_same_v<Command, Derive>) {
          return run_derive(command, io);
        } else if constexpr (std::is_same_v<Command, Prepare>) {
          return run_prepare(client, command, io);
        } else if constexpr (std::is_same_v<Command, Sign>) {
          return run_sign(cli, command, io);
        } else if constexpr (std::is_same_v<Command, Broadcast>) {
          return run_broadcast(client, io);
        } else if constexpr (std::is_same_v<Command, Send>) {
          return run_send(cli, client, command, io);
        } else if constexpr (std::is_same_v<Command, Simulate>) {
          return run_simulate(client, command, io);
        } else if constexpr (std::is_same_v<Command, Settlement>) {
          return run_settlement(client, command, io);
        } else if constexpr (std::is_same_v<Command, SignHash>) {
          return run_sign_hash(cli, command, io);
        } else if constexpr (std::is_same_v<Command, SignTx>) {
          return run_sign_tx(cli, command, io);
        } else if constexpr (std::is_same_v<Command, Chain>) {
          return run_chain(client, io);
        } else {
          return core::fail(core::ErrorKind::Input, "this command is not built yet");
        }
      },
      cli.command);
}

}  // namespace cli
