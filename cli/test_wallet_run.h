#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace cli::testing {

// The built corvan-wallet program.
[[nodiscard]] std::string wallet_program();

// What the program reads on standard input.
struct Stdin {
  enum class Kind { Null, Bytes, HeldOpen };
  Kind kind = Kind::Null;
  std::string bytes;

  // /dev/null: the program reads the end of its input at once.
  [[nodiscard]] static Stdin null() { return {}; }
  // A pipe that carries `bytes` and then ends.
  [[nodiscard]] static Stdin of(std::string bytes) { return {Kind::Bytes, std::move(bytes)}; }
  // A pipe that stays open, with nothing in it, until WalletProcess::close_input() or the program ends.
  [[nodiscard]] static Stdin held_open() { return {Kind::HeldOpen, {}}; }
};

// Where the program's standard output goes.
enum class OutputTo {
  Pipe,               // a pipe read whole
  Terminal,           // a pseudo-terminal read whole (its line discipline turns "\n" into "\r\n")
  DevFull,            // /dev/full: every write fails with ENOSPC
  PipeWithoutReader,  // a pipe whose reading end is already closed: every write fails with EPIPE
};

struct WalletRun {
  std::vector<std::string> args;  // after argument 0, which is the program's path
  Stdin input;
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

// The built program, started as a user would start it, with an environment of PATH only (plus, in a
// sanitizer build, the sanitizers' settings, which make a finding exit with status 86 so that it never
// passes for status 1 or 2). It starts with a fresh signal state (SIGPIPE at its default) and only its
// three standard streams. One thread only.
class WalletProcess {
 public:
  // Starts the program; a failure to start fails the test, and finish() then reports no status.
  explicit WalletProcess(WalletRun run);
  // Kills and reaps a program that finish() did not wait for.
  ~WalletProcess();
  WalletProcess(const WalletProcess&) = delete;
  WalletProcess& operator=(const WalletProcess&) = delete;

  // The program's process id; -1 when it did not start.
  [[nodiscard]] int pid() const { return pid_; }
  // Ends a held-open standard input.
  void close_input() { input_.reset(); }
  // Writes what is left of the input while draining both outputs together, until the program closes
  // them; then waits for it. Past the deadline (counted from the start) the program is killed and the
  // test fails. A held-open input is closed only once the outputs have closed.
  [[nodiscard]] WalletExit finish();

 private:
  WalletRun run_;
  std::chrono::steady_clock::time_point deadline_;
  int pid_ = -1;
  bool waited_ = false;
  platform::UniqueFd input_;
  platform::UniqueFd output_;  // the pipe's or the terminal's reading end, when the output is read
  platform::UniqueFd error_;
};

// Starts the program and finishes it.
[[nodiscard]] WalletExit run_wallet(WalletRun run);

}  // namespace cli::testing
