#pragma once

#include "core/bytes.h"
#include "core/envelope.h"
#include "core/error.h"
#include "rpc/rpc_client.h"

namespace cli {

// Hands a signed transaction to the node (rpc::send_raw_transaction, on a connection of its own) and
// returns the node's hash. A failure after the request may have reached the node gets "; the transaction
// {hash} may still reach the chain: look it up before sending again" after the node client's text, with
// the Keccak-256 of the raw bytes: without that hash the person would send again under a new nonce and
// pay twice. Other failures pass through unchanged. One thread only.
[[nodiscard]] core::Result<core::Hash32> broadcast_signed(rpc::RpcClient& client, const core::SignedEnvelope& signed_envelope);

}  // namespace cli
