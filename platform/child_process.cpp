/*
 * Wraps launch() into a handle for a child whose standard input and output, and optionally its
 * error stream, are pipes, with line readers and a writer over those descriptors. The handle owns
 * the descriptors and the child. Moving it hands both over and leaves the source with pid -1.
 * Destruction and move assignment close the pipes first, then kill and reap a child not yet waited
 * for. Once wait(), has_ended() or kill() has reaped the child, its exit is cached and returned
 * without asking the system again.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

core::Result<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  LaunchSpec launch_spec;
  launch_spec.program = spec.program;
  launch_spec.arguments = spec.arguments;
  launch_spec.environment = spec.environment;
  launch_spec.input = InputFrom::Pipe;
  launch_spec.output = OutputTo::Pipe;
  // Input and output are always pipes; only standard error depends on the spec.
  launch_spec.error = spec.error_stream == ChildSpec::ErrorStream::Capture ? ErrorTo::Pipe : ErrorTo::Inherit;
  auto child = launch(launch_spec);
  if (!child) return std::unexpected(std::move(child.error()));
  return ChildProcess(std::move(*child));
}

// The readers and writer take raw descriptor numbers from the fds. This works only because in_fd_,
// out_fd_ and err_fd_ are declared, and so initialized, before input_, output_ and error_.
ChildProcess::ChildProcess(LaunchedChild child)
    : pid_(child.pid),
      in_fd_(std::move(child.input)),
      out_fd_(std::move(child.output)),
      err_fd_(std::move(child.error)),
      input_(std::make_unique<FdLineWriter>(in_fd_.get())),
      output_(std::make_unique<FdLineReader>(out_fd_.get())),
      error_(std::make_unique<FdLineReader>(err_fd_.get())) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_fd_(std::move(other.in_fd_)),
      out_fd_(std::move(other.out_fd_)),
      err_fd_(std::move(other.err_fd_)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // This object's own child is ended and reaped before it takes over the other's.
    close_fds();
    kill();
    pid_ = std::exchange(other.pid_, -1);
    in_fd_ = std::move(other.in_fd_);
    out_fd_ = std::move(other.out_fd_);
    err_fd_ = std::move(other.err_fd_);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    error_ = std::move(other.error_);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_fds();
  kill();
}

void ChildProcess::close_fds() noexcept {
  in_fd_.reset();
  out_fd_.reset();
  err_fd_.reset();
}

void ChildProcess::close_input() {
  in_fd_.reset();
  input_ = std::make_unique<FdLineWriter>(-1);
}

void ChildProcess::close_output() {
  out_fd_.reset();
  output_ = std::make_unique<FdLineReader>(-1);
}

core::Result<std::string> ChildProcess::read_error_stream() {
  std::string text;
  // With no captured error pipe, or after a first full read, the answer is empty.
  if (!err_fd_.is_open()) return text;
  // Through the same reader as error_output(), so that what it has buffered is not lost.
  for (;;) {
    auto line = error_->read_line();
    if (!line) return std::unexpected(std::move(line.error()));
    if (!*line) break;
    text += **line;
  }
  err_fd_.reset();
  error_ = std::make_unique<FdLineReader>(-1);
  return text;
}

core::Result<ChildExit> ChildProcess::wait() {
  if (exit_) return *exit_;
  if (pid_ < 0) return core::fail_io("no child process");
  auto exit = wait_for_exit(pid_);
  // A failed wait is not cached, so a later call tries again.
  if (!exit) return exit;
  exit_ = *exit;
  return *exit_;
}

bool ChildProcess::has_ended() {
  if (exit_) return true;
  if (pid_ < 0) return false;
  auto exit = exit_if_ended(pid_);
  // A failed check and a still-running child both answer false.
  if (!exit || !*exit) return false;
  exit_ = **exit;
  return true;
}

void ChildProcess::kill() {
  // The signal's result is not checked; wait() reaps the child and caches its exit.
  if (pid_ < 0 || exit_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

}  // namespace platform
