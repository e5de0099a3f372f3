#pragma once

#include "cli/wallet_command.h"
#include "cli/wallet_io.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/clock.h"
#include "rpc/rpc_client.h"

namespace cli {

// Two read-only reports of the node, each one JSON object written pretty with its keys sorted and "\n";
// nothing on standard error. One thread only.

// Which network the node serves: {authority, chain_id, genesis, head, name, pinned, registry, rpc}. The
// errors of chain_identity and of eth_blockNumber.
[[nodiscard]] core::Result<void> run_chain(rpc::RpcClient& client, WalletIo& io);

// How far the transaction HASH has settled (settlement_report). Input "a hash has 32 bytes" and the
// errors of hex_decode first.
[[nodiscard]] core::Result<void> run_settlement(rpc::RpcClient& client, const Settlement& command, WalletIo& io);

// The settlement report of one transaction, from what one pass over the node shows:
// {note, observations (the chain view), recent_difficulty_per_second, state, view (the verdict)} under the
// built-in policy. Reorganisation depths are 0 (no header history is kept); a transaction without a
// receipt counts as sent now. The node is asked for the head, the head block, the transaction, its
// receipt and, with a receipt, the headers of up to 256 blocks on top of it and of the last 33 blocks,
// one call after another; the first failure ends it (Input "the node's head block {} is beyond any real
// chain (2^63 or more)" before any walk, Rpc "no head block" when the node lacks its head,
// from_quantity's Input errors for a timestamp, value or block number that is not a quantity).
[[nodiscard]] core::Result<core::JsonValue> settlement_report(rpc::RpcClient& client, const core::Hash32& hash,
                                                              const platform::Clock& clock);

}  // namespace cli
