#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/launcher.h"
#include "platform/line_stream.h"
#include "platform/unique_fd.h"

namespace platform {

// What a child process is started with.
struct ChildSpec {
  // A path, or a bare name (no '/') searched in the PATH entry of `environment` (as launch() searches).
  std::string program;
  std::vector<std::string> arguments;     // after the program's own name
  std::vector<std::string> environment;   // "NAME=value" entries: the child's whole environment
  enum class ErrorStream { Inherit, Capture } error_stream = ErrorStream::Inherit;
};

// A running child process whose standard input and output are pipes to this process, for a line
// protocol: write a request line to input(), read the answer from output(). Its standard error is this
// process's, or a third pipe read whole by read_error_stream(). It starts with the fresh signal state and
// only the standard descriptors that launch() gives every child.
//
// Dropping a ChildProcess that has not been waited for closes its pipes, kills the child and waits for it,
// so no child outlives its owner's handle and none is left a zombie.
// Writing to a child that has ended fails with an Io error only when SIGPIPE is ignored
// (ignore_broken_pipe()); otherwise the signal ends this process. One thread only.
class ChildProcess {
 public:
  // Starts `spec.program`. An Io error with the system's error number when the pipes cannot be made or the
  // program cannot be started (not found, not executable).
  [[nodiscard]] static core::Result<ChildProcess> start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] int pid() const { return pid_; }
  // The child's standard input. REQUIRES: close_input() not called.
  [[nodiscard]] LineWriter& input() { return *input_; }
  // The child's standard output.
  [[nodiscard]] LineReader& output() { return *output_; }
  // The child's standard error, line by line while it runs; read_error_stream() then gives what is left.
  // REQUIRES: started with ErrorStream::Capture.
  [[nodiscard]] LineReader& error_output() { return *error_; }
  // Closes the child's standard input, so that it reads the end of its input.
  void close_input();
  // Closes this end of the child's standard output, so that the child's next write to it fails.
  void close_output();
  // Everything the child writes to its standard error until it closes it (normally when it ends), from
  // where error_output() stopped.
  // REQUIRES: started with ErrorStream::Capture. An Io error when the read fails.
  [[nodiscard]] core::Result<std::string> read_error_stream();
  // Waits for the child to end. An Io error when waiting fails. Calling it again returns the same exit.
  [[nodiscard]] core::Result<ChildExit> wait();
  // Whether the child has ended, without waiting; an ended child is reaped, and wait() then gives its exit.
  // False while it runs, and when asking fails.
  [[nodiscard]] bool has_ended();
  // Ends the child with SIGKILL and waits for it. Does nothing when it was already waited for.
  void kill();

 private:
  explicit ChildProcess(LaunchedChild child);
  void close_fds() noexcept;

  int pid_ = -1;
  UniqueFd in_fd_;
  UniqueFd out_fd_;
  UniqueFd err_fd_;
  // Point at the descriptors above; replaced by ones on -1 when those close, so that no write goes into
  // whatever file reuses the number next.
  std::unique_ptr<FdLineWriter> input_;
  std::unique_ptr<FdLineReader> output_;
  std::unique_ptr<FdLineReader> error_;
  std::optional<ChildExit> exit_;
};

}  // namespace platform
