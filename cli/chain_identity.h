#pragma once

#include "core/chain.h"
#include "core/error.h"
#include "rpc/rpc_client.h"

namespace cli {

// The network row of the node a command talks to: a built-in row, or the fallback row "chain {id}" whose
// one endpoint is the client's URL (the --rpc text exactly as given).
using ChainIdentity = core::Network;

// Asks the node for its chain id (eth_chainId; its Rpc errors end the command) and the hash of its block 0
// (any failure there only means no genesis is known), and identifies the network from them. A row of the
// table keeps its own endpoints; a row without any gets the client's URL. One thread only.
[[nodiscard]] core::Result<ChainIdentity> chain_identity(rpc::RpcClient& client);

}  // namespace cli
