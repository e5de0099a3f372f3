#pragma once

#include "cli/command_outcome.h"
#include "cli/wallet_io.h"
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

// Tells the hash of a transaction the node took: "0x" and 64 lower-case hex digits and "\n" on standard
// output. The transaction is sent whatever happens to that write, so a failed write does not fail the
// command: the hash goes to standard error as "corvan-wallet: {the write's error}; the transaction {hash}
// was sent\n" and the outcome is SentHashOnErrorStream (status 3), which a script tells apart from a
// failure after which nothing was sent. A failure of standard error too changes nothing more.
[[nodiscard]] CommandOutcome report_sent(WalletIo& io, const core::Hash32& hash);

}  // namespace cli
