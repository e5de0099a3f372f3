#include "cli/chain_identity.h"

#include <optional>
#include <string>
#include <utility>

#include "rpc/node_calls.h"

namespace cli {

core::Result<ChainIdentity> chain_identity(rpc::RpcClient& client) {
  const auto chain_id = rpc::chain_id(client);
  if (!chain_id) return std::unexpected(chain_id.error());
  // A node that cannot show its block 0 is still a node of its chain id.
  const auto genesis = rpc::genesis_hash(client);
  ChainIdentity identity = core::identify_network(
      *chain_id, genesis ? std::optional<std::string_view>(*genesis) : std::optional<std::string_view>());
  if (identity.rpc.empty()) identity.rpc.push_back(client.url());
  return identity;
}

}  // namespace cli
