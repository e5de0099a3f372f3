#pragma once

#include "cli/command_outcome.h"
#include "cli/wallet_command.h"
#include "cli/wallet_io.h"
#include "core/error.h"

namespace cli {

// Carries out the one command of a run: makes the node client from --rpc (which costs nothing and sends
// nothing until a body asks the node), runs the chosen subcommand's body and returns its outcome, which
// the entry turns into the exit status. Takes the Cli record and releases it, its key text wiped, before returning; the
// bodies' own secrets are wiped by then too. A body writes its result to `io.out` itself; the first
// failure ends it, and what it already wrote stays written. One thread only.
[[nodiscard]] core::Result<CommandOutcome> run_wallet_command(Cli cli, WalletIo& io);

}  // namespace cli
