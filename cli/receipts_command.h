#pragma once

#include <cstddef>

#include "cli/command_outcome.h"
#include "cli/wallet_command.h"
#include "cli/wallet_io.h"
#include "core/error.h"

namespace cli {

// The largest receipts file read.
inline constexpr std::size_t max_receipts_file_bytes = 64 << 20;

// Checks a pool member's file of pool receipts against the pool's Ed25519 key and the member's key, and
// writes the report to `io.out`: with --json the pretty JSON of authority::receipt_report_json and "\n"
// (Success whatever the verdicts); else the text form
//   "receipts {n} verified {v} bad {b}\n"
//   "your count {w} the pool's running total {t}" and " (they agree)" or " (THEY DO NOT AGREE)", "\n"
//   "pool key {} member key {}\n"
//   a line a receipt, in file order:
//     "  {seq:>6}  ok      weight {:>6}  total {:>8}  share {first 16 characters of share_hash}\n"
//     "  {seq:>6}  BAD     weight {:>6}  total {:>8}  {reason}\n"
// (numbers right-aligned, wider when longer), then Findings when a receipt is bad, else Success. The
// counts agree when no receipt is bad and the member's count equals the pool's running total. Needs
// neither the node nor a key. One thread only.
//
// --file may be a pipe, a FIFO (its writer is waited for) or a device as well as a regular file
// (platform::read_named_file). Failures, before anything is written: the Io error of reading --file (the
// system's text); Io "the receipts file is a folder", "the receipts file is over {} bytes", "the receipts
// file is not valid UTF-8"; the Input errors of authority::read_receipts ("line {}: {}") and of the keys
// in authority::verify_receipts. Then the Io error of writing standard output.
[[nodiscard]] core::Result<CommandOutcome> run_receipts(const Receipts& command, WalletIo& io);

}  // namespace cli
