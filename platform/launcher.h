#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/unique_fd.h"

namespace platform {

// How a child process ended: its exit status, or the signal that ended it.
struct ChildExit {
  std::optional<int> status;
  std::optional<int> signal;
  friend bool operator==(const ChildExit&, const ChildExit&) = default;
};

// Where the child's standard input comes from.
enum class InputFrom : std::uint8_t {
  Null,     // /dev/null: the child reads the end of its input at once
  Pipe,     // a pipe whose write end this process gets
  Inherit,  // this process's standard input
};

// Where the child's standard output goes.
enum class OutputTo : std::uint8_t {
  Pipe,           // a pipe whose read end this process gets
  Inherit,        // this process's standard output
  StandardError,  // this process's standard error, so nothing of the child reaches our standard output
  Descriptor,     // LaunchSpec::output_descriptor, which the caller keeps (a terminal, a file, a pipe end)
};

// Where the child's standard error goes.
enum class ErrorTo : std::uint8_t {
  Pipe,     // a pipe whose read end this process gets
  Inherit,  // this process's standard error
};

// What a child process is started with.
struct LaunchSpec {
  // A path (anything holding a '/'), used as it is; or a bare name, searched in the PATH of the environment
  // the child gets (see launch()). Also the child's argument 0.
  std::string program;
  std::vector<std::string> arguments;  // argument 1 onwards; each reaches the program as it is, no shell
  // "NAME=value" entries, the child's whole environment; absent: this process's environment, inherited.
  std::optional<std::vector<std::string>> environment;
  InputFrom input = InputFrom::Null;
  OutputTo output = OutputTo::Pipe;
  ErrorTo error = ErrorTo::Inherit;
  // With OutputTo::Descriptor: an open descriptor of this process, copied onto the child's standard
  // output (any number, 0 to 2 included); it stays the caller's. Unused otherwise.
  int output_descriptor = -1;
};

// A started child: its process id and this process's ends of the pipes chosen in its LaunchSpec (each
// not open when that stream was not a pipe). The ends are close-on-exec.
struct LaunchedChild {
  int pid = -1;
  UniqueFd input;   // write end of the child's standard input
  UniqueFd output;  // read end of its standard output
  UniqueFd error;   // read end of its standard error
};

// Starts `spec.program`. The one place this system starts a process; its front ends (ChildProcess,
// run_program, open_browser) add only how they use the child.
//
// The child starts as a fresh process would, whatever this process did to itself:
// - every signal's action is the default and no signal is blocked (an ignored SIGPIPE, for example, is
//   not passed on: a child writing to a closed pipe dies as a program expects);
// - it holds only its standard input, output and error: the child's own pipe ends are copied onto 0, 1
//   and 2 and every other descriptor is closed in the child, also one that this process inherited or
//   opened without close-on-exec.
// Its working folder is this process's.
//
// A bare name is searched in the PATH that the child's environment holds (the chosen environment's first
// PATH entry, or this process's PATH when the environment is inherited): the program found is the one the
// child itself would find, and a variable the child never sees does not choose what runs. The folders are
// tried in order, as a shell does (an empty folder is the current one); the first regular file that may be
// executed wins. A name found only as files that may not be executed fails with EACCES; a name not found,
// or any bare name when the environment holds no PATH, fails with ENOENT.
//
// An Io error with the system's error number when the program cannot be found or started (missing, not
// executable, no known executable format) or a pipe cannot be made; nothing is left open or running then.
// REQUIRES: the caller waits for the child exactly once (wait_for_exit), so it is not left a zombie.
// Thread-safe.
[[nodiscard]] core::Result<LaunchedChild> launch(const LaunchSpec& spec);

// Waits for the child `pid` (and no other) to end, and reaps it. An Io error when waiting fails (for
// example, `pid` is not an unreaped child of this process).
[[nodiscard]] core::Result<ChildExit> wait_for_exit(int pid);

// Like wait_for_exit, without waiting: the child's end when it has ended (it is reaped then), nullopt
// while it still runs.
[[nodiscard]] core::Result<std::optional<ChildExit>> exit_if_ended(int pid);

}  // namespace platform
