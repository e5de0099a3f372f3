#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cli::testing {

// The built corvan-wallet program.
[[nodiscard]] std::string wallet_program();

// Where the program's standard output goes.
enum class OutputTo {
  Pipe,               // a pipe read whole
  Terminal,           // a pseudo-terminal read whole (its line discipline turns "\n" into "\r\n")
  DevFull,            // /dev/full: every write fails with ENOSPC
  PipeWithoutReader,  // a pipe whose reading end is already closed: every write fails with EPIPE
};

struct WalletRun {
  std::vector<std::string> args;  // after argument 0, which is the program's path
  OutputTo output = OutputTo::Pipe;
  // Wide, so a loaded machine never fails a run that is only slow; a run past it is killed and fails
  // the test.
  std::chrono::seconds deadline{120};
};

struct WalletExit {
  std::optional<int> status;  // absent when a signal ended the program
  std::optional<int> signal;
  std::string out;  // empty unless the output went to a pipe or a terminal
  std::string err;
};

// Runs the built program with standard input /dev/null and an environment of PATH only (plus the
// sanitizers' settings, which make a finding exit with status 86 so it never passes for 1 or 2). Both
// outputs are drained together while it runs, then it is waited for.
[[nodiscard]] WalletExit run_wallet(const WalletRun& run);

}  // namespace cli::testing
