#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "cli/command_outcome.h"
#include "cli/wallet_command.h"
#include "core/error.h"
#include "platform/line_stream.h"

namespace cli {

// Carries out the parsed command; it takes the Cli record and releases it (its secrets wiped) by the
// time it returns.
using CommandRunner = std::function<core::Result<CommandOutcome>(Cli)>;

// Written on standard error before a command given --key-hex runs.
inline constexpr std::string_view key_hex_warning =
    "corvan-wallet: warning: the key given with --key-hex was visible to other programs on this machine; a vault "
    "(--vault) is safer\n";

// The entry of corvan-wallet: reads the command line `args` (args[0] the program's path; --key-hex
// values in it are zeroed), then
//   help or version:  the text on `out`, status 0 (1 and an error line when the write fails);
//   usage error:      the report on `err`, status 2 (with no arguments at all the program's help);
//   a command:        key_hex_warning on `err` when --key-hex was given, then `run`'s result: status 0 for Success, 2 for Findings, or 1 after
//                     "corvan-wallet: {error text}" on `err`. `out` is unbuffered: what the command wrote
//                     is on it when `run` returns, and a failed write there is the command's own error;
//   an exception out of parsing or `run`: "corvan-wallet: internal error: {what}" on `err`, status 101.
// Nothing has run, no file was read and no node asked, before a usage error. Failed writes on `err` are
// ignored. Every buffer of the parse is released before this returns.
[[nodiscard]] int wallet_main(std::span<char*> args, platform::LineWriter& out, platform::LineWriter& err,
                              const CommandRunner& run);

}  // namespace cli
