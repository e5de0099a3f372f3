#pragma once

#include "cli/wallet_command.h"
#include "cli/command_outcome.h"
#include "cli/wallet_io.h"
#include "core/error.h"
#include "rpc/rpc_client.h"

namespace cli {

// The commands that build, try and sign transactions and signatures. Their result goes to standard output
// only when nothing can fail any more (simulate's lines excepted); what the person must see on the way
// goes to standard error. A key is wiped when the command ends, whichever way. One thread only.

// The unsigned envelope of a payment (build_payment from --from to --to), as pretty text in record order
// and "\n". The errors of parse_address (--from first), of build_payment. No key is looked at.
[[nodiscard]] core::Result<void> run_prepare(rpc::RpcClient& client, const Prepare& command, WalletIo& io);

// A whole payment: the key (load_signing_key; before the node is asked anything), --to, build_payment
// without data, the sentences on standard error ("  {}\n" each), sign_envelope, eth_sendRawTransaction,
// and the node's hash and "\n" on standard output. A broadcast that failed after its request may have
// reached the node gets "; the transaction {hash} may still reach the chain: look it up before sending
// again" after the node client's text, so that the person looks the hash up before paying again. Once
// the node took it, the hash is told by report_sent (SentHashOnErrorStream when standard output fails).
[[nodiscard]] core::Result<CommandOutcome> run_send(const Cli& cli, rpc::RpcClient& client, const Send& command, WalletIo& io);

// What a payment would do, on standard output: the sentences ("  {}\n" each), then
// "  eth_call: ok, {n} bytes returned\n" or "  this would fail: {error}\n", then "  trace: {compact JSON}\n"
// or "  simulated without a trace ({error})\n". A failing call or trace is a line, not a failure; the
// errors of the addresses and of build_payment end it before any line.
[[nodiscard]] core::Result<void> run_simulate(rpc::RpcClient& client, const Simulate& command, WalletIo& io);

// The signature of a bare 32-byte digest with --key-hex, as {"address","r","recovery_id","rsv","s"}
// (compact) and "\n". The errors of hex_decode, Input "a hash has 32 bytes", those of load_signing_key
// without a password file (so a vault alone ends at "--password-file is needed").
[[nodiscard]] core::Result<void> run_sign_hash(const Cli& cli, const SignHash& command, WalletIo& io);

// A transaction JSON read from standard input, signed exactly as given: {"from","hash","raw"} (compact)
// and "\n". The errors of reading standard input, of the transaction's JSON (with line and column), of
// load_signing_key and of sign_transaction. No node is asked; no sentence is shown.
[[nodiscard]] core::Result<void> run_sign_tx(const Cli& cli, const SignTx& command, WalletIo& io);

}  // namespace cli
