#pragma once

#include "cli/wallet_command.h"
#include "cli/wallet_io.h"
#include "core/error.h"
#include "rpc/rpc_client.h"

namespace cli {

// Where an identity key stands in the chain's sortition at a height: the node's rule, the key's bond now
// and at the snapshot block, the bonded total there, the key's share, its round-0 chance and its eligible
// round, and the node's own reading when the key is the node's. Writes one pretty JSON report with sorted
// keys and "\n" to `io.out`, and nothing before every step that can fail has passed. One thread only.
//
// The node is asked in this order: eth_chainId and block 0 (chain_identity), corvan_sortition,
// corvan_authority, corvan_bondOf at "latest" and at the snapshot block, the registry's record of the key
// (eth_call), eth_getBalance of the registry at the snapshot block. Failures, in order:
//   the errors of chain_identity and of corvan_sortition (Rpc);
//   the key: the errors of core::parse_identity_key of --key, or else of the answer's "bondKey" text, and
//     Rpc "the node has no bond key of its own; pass --key" without either;
//   the Rpc errors of either corvan_bondOf call;
//   Input "{network} carries no bond registry";
//   the Rpc errors of eth_getBalance, then the errors of core::from_quantity of the total and of the
//     snapshot bond's "amount";
//   Rpc "the node's max_round 18446744073709551615 is out of range";
//   the errors of core::from_quantity of the latest bond's "amount"; the Io error of writing the report.
// A failing corvan_authority call, a registry record that cannot be read and a seed that is no 32-byte
// hex text do not fail the draw.
[[nodiscard]] core::Result<void> run_draw(const Draw& command, rpc::RpcClient& client, WalletIo& io);

}  // namespace cli
