#pragma once

#include "cli/wallet_command.h"
#include "cli/command_outcome.h"
#include "cli/wallet_io.h"
#include "core/error.h"
#include "rpc/rpc_client.h"

namespace cli {

// The second and third steps of the split way of sending. Both read one envelope from standard input into
// a wiping buffer, wiped as soon as it is parsed (or failed to parse); the JSON reader's faults come back
// with line and column. Nothing reaches standard output on a failure. One thread only.

// An unsigned envelope signed: check_envelope before any key is looked for, the sentences on standard
// error ("  {}\n" each), load_signing_key with --password-file, sign_envelope; the signed envelope as
// pretty text in record order and "\n". Never asks the node.
[[nodiscard]] core::Result<void> run_sign(const Cli& cli, const Sign& command, WalletIo& io);

// A signed envelope's raw bytes sent exactly as they stand (nothing in the envelope is checked), and the
// node's hash and "\n" by report_sent. The errors of the reader and of eth_sendRawTransaction.
[[nodiscard]] core::Result<CommandOutcome> run_broadcast(rpc::RpcClient& client, WalletIo& io);

}  // namespace cli
