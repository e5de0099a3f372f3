#include "cli/run_wallet_command.h"

#include <type_traits>
#include <utility>
#include <variant>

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
        } else {
          return core::fail(core::ErrorKind::Input, "this command is not built yet");
        }
      },
      cli.command);
}

}  // namespace cli
