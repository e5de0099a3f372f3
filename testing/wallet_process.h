#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace corvan_testing {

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
  // Wide, so that a loaded machine never fails a run that is only slow.
  std::chrono::seconds deadline{120};
  std::vector<std::string> environment;  // "NAME=value" entries added to the program's environment
  std::string program;                   // the program file to start; empty: the built corvan-wallet
  // When given, the program is started as a person's shell starts it: bash -c runs this line with the
  // program's path as "$0" and `args` as "$@" (so `exec "$0" "$@" --password-file <(printf ...)` hands it
  // a process substitution). The run's pid is bash's until it execs the program.
  std::string shell_line;
};

// How a run ended. A run that proves nothing says so where a test looks: a program that could not be
// started has no status and an `err` of "<cannot start ...>"; one killed at its deadline ends by SIGKILL
// with "<ran past its deadline of N s and was killed>" after what it wrote to `err` (corvan-wallet never
// writes '<' first on a line), so a test comparing the status or the error stream fails and shows why.
struct WalletExit {
  std::optional<int> status;  // absent when a signal ended the program
  std::optional<int> signal;
  std::string out;  // empty unless the output went to a pipe or a terminal
  std::string err;
};

// The built program, started as a user would start it (a front end of platform::launch): an environment of
// PATH and the run's own entries only (plus, in a sanitizer build, the sanitizers' settings with exit code
// 86, so that a finding never passes for status 1 or 2), a fresh signal state (SIGPIPE at its default),
// only its three standard streams. Both outputs are drained together while it runs. Ignores SIGPIPE in this
// process, so that a program that ends without reading all of its input fails our write instead of
// ending the test program. One thread only.
class WalletProcess {
 public:
  // Starts the program; the deadline counts from here.
  explicit WalletProcess(WalletRun run);
  // Kills and reaps a program that finish() did not wait for.
  ~WalletProcess();
  WalletProcess(const WalletProcess&) = delete;
  WalletProcess& operator=(const WalletProcess&) = delete;

  // The program's process id; -1 when it did not start.
  [[nodiscard]] int pid() const { return pid_; }
  // Ends a held-open standard input.
  void close_input() { input_.reset(); }
  // Writes what is left of the input while draining both outputs, until the program has closed them;
  // then waits for it. A held-open input is closed only then. At the deadline the program is killed.
  [[nodiscard]] WalletExit finish();

 private:
  WalletRun run_;
  std::chrono::steady_clock::time_point deadline_;
  int pid_ = -1;
  bool waited_ = false;
  std::string start_fault_;     // why the program did not start
  platform::UniqueFd input_;
  platform::UniqueFd output_;  // the pipe's or the terminal's reading end, when the output is read
  platform::UniqueFd error_;
};

// Starts the program and finishes it.
[[nodiscard]] WalletExit run_wallet(WalletRun run);

}  // namespace corvan_testing
