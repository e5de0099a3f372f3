#pragma once

#include "cli/wallet_command.h"
#include "cli/command_outcome.h"
#include "cli/wallet_io.h"
#include "core/error.h"
#include "rpc/rpc_client.h"

namespace cli {

// claim: a registry identity claimed for the --to address, in this order:
//   --to (parse_address), before the node is asked anything; chain_identity;
//   --reveal: Input "--reveal needs --sk-file" without one; the secret file (Io "the secret file is not
//     valid UTF-8"; parse_secret32); the DEV-ONLY line; the data of a claim that reveals the secret, sent
//     with value 0. --c-hex, --prover, --pi-file, --key and --share play no part;
//   otherwise C's chain id: --c-hex in decimal (trimmed, an optional "+"; anything else is Input "--c-hex
//     now takes the chain id in decimal (the envelope's C is u64be(chain id))"), a warning line when it is
//     not the node's, else the node's; the "C in the claim message" line;
//   the proof: with --prover and --sk-file, run_prover writing to --out ("claim.bin" when not given) and
//     its two lines; else with --pi-file, --key and --share (each required, parse_identity_key) and the
//     file checked by check_proof; else Input "give --prover with --sk-file, or --pi-file with --key and
//     --share";
//   the "claim names the identity" line; claim_data; send_registry_transaction with value 0.
// Standard-error lines begin with two spaces. The secret file and the --pi-file may be pipes, FIFOs (their
// writer is waited for) or devices as well as regular files (platform::read_named_file: Io "the secret
// file is a folder", "the proof file is over {} bytes" and the like). The secret file's text and the
// secret are held in wiping buffers. One thread only; the prover is waited for however long it takes.
[[nodiscard]] core::Result<CommandOutcome> run_claim(rpc::RpcClient& client, const Cli& cli, const Claim& command, WalletIo& io);

}  // namespace cli
