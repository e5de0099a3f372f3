#include "platform/process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/launcher.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Reads what is there now; closes `fd` at the end of its stream. False with errno on a failed read.
bool drain_once(UniqueFd& fd, std::string& sink) {
  char buffer[65536];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0) {
    fd.reset();
  } else if (errno != EINTR && errno != EAGAIN) {
    return false;
  }
  return true;
}

// Both streams are read as they fill: waiting for one while the program blocks on the other, full,
// pipe would hang both processes.
core::Result<void> drain(UniqueFd& out, UniqueFd& err, ProgramResult& result) {
  while (out.is_open() || err.is_open()) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};  // poll skips a negative fd
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return core::fail_os(errno);
    }
    if (fds[0].revents != 0 && !drain_once(out, result.out)) return core::fail_os(errno);
    if (fds[1].revents != 0 && !drain_once(err, result.err)) return core::fail_os(errno);
  }
  return {};
}

}  // namespace

core::Result<ProgramResult> run_program(const std::string& program, std::span<const std::string> args) {
  LaunchSpec spec;
  spec.program = program;
  spec.arguments.assign(args.begin(), args.end());
  spec.input = InputFrom::Null;
  spec.output = OutputTo::Pipe;
  spec.error = ErrorTo::Pipe;
  auto child = launch(spec);
  if (!child) return std::unexpected(std::move(child.error()));

  ProgramResult result;
  const auto drained = drain(child->output, child->error, result);
  if (!drained) {
    // Closing our ends makes a writing program fail or die of SIGPIPE, so the wait below ends.
    child->output.reset();
    child->error.reset();
  }
  const auto exit = wait_for_exit(child->pid);
  if (!drained) return std::unexpected(drained.error());
  if (!exit) return std::unexpected(std::move(exit.error()));
  result.exit_code = exit->status;
  result.signal = exit->signal.value_or(0);
  return result;
}

}  // namespace platform
