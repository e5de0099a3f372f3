/*
 * Launches the wallet program, or bash running a given line, with a minimal environment and a
 * chosen standard output. finish then polls: it feeds the input in nonblocking chunks and drains
 * standard output and standard error until both close or the deadline passes, then reaps the
 * child. A start failure is kept in start_fault_ and comes back from finish as err. The destructor
 * kills and reaps a child that finish never waited for.
 */
#include "testing/wallet_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/launcher.h"

namespace corvan_testing {
namespace {

using platform::UniqueFd;

// Reads errno when called, so it has to run before any other call that could change errno.
std::string system_fault(std::string_view what) { return "<" + std::string(what) + ": " + std::strerror(errno) + ">"; }

// A pseudo-terminal: the master end to read, the slave end to be the program's output.
std::pair<UniqueFd, UniqueFd> make_terminal() {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128] = {};
  if (!master.is_open() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name, sizeof name) != 0) {
    // Any failure gives two closed ends; the constructor sees the closed slave end and records a
    // start fault.
    return {};
  }
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  return {std::move(master), std::move(slave)};
}

std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is there; closes `fd` at the end of the stream (a terminal whose last writer closed it
// reports EIO, which ends it too).
void read_some(UniqueFd& fd, std::string& sink) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of stream (zero) or any error other than EINTR closes the descriptor; poll then skips
    // it, and the loop in finish can end.
    fd.reset();
    return;
  }
}

std::vector<std::string> child_environment() {
  const char* path = std::getenv("PATH");
  std::vector<std::string> environment{std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
#if defined(__SANITIZE_ADDRESS__)
  environment.emplace_back("ASAN_OPTIONS=exitcode=86:halt_on_error=1:detect_leaks=1");
  environment.emplace_back("UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1");
#endif
  return environment;
}

}  // namespace

std::string wallet_program() {
#ifdef CORVAN_WALLET_PROGRAM
  return CORVAN_WALLET_PROGRAM;
#else
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/cli/corvan-wallet";
#endif
}

WalletProcess::WalletProcess(WalletRun run)
    : run_(std::move(run)), deadline_(std::chrono::steady_clock::now() + run_.deadline) {
  ::signal(SIGPIPE, SIG_IGN);
  platform::LaunchSpec spec;
  spec.program = run_.program.empty() ? wallet_program() : run_.program;
  spec.arguments = run_.args;
  if (!run_.shell_line.empty()) {
    // Example: with args {"a"}, the child runs bash -c <shell_line> <wallet path> a, so "$0" is
    // the program path and "$@" is a.
    spec.arguments.insert(spec.arguments.begin(), {"-c", run_.shell_line, spec.program});
    spec.program = "bash";
  }
  std::vector<std::string> environment = child_environment();
  environment.insert(environment.end(), run_.environment.begin(), run_.environment.end());
  spec.environment = std::move(environment);
  // HeldOpen also gets a pipe; finish never writes to it and only closes it after both outputs
  // have ended.
  spec.input = run_.input.kind == Stdin::Kind::Null ? platform::InputFrom::Null : platform::InputFrom::Pipe;
  spec.error = platform::ErrorTo::Pipe;
  spec.output = platform::OutputTo::Descriptor;
  UniqueFd child_output;  // our copy of what the program writes to; closed once it holds its own
  switch (run_.output) {
    case OutputTo::Pipe:
      std::tie(output_, child_output) = make_pipe();
      break;
    case OutputTo::Terminal:
      std::tie(output_, child_output) = make_terminal();
      break;
    case OutputTo::DevFull:
      child_output = UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      break;
    case OutputTo::PipeWithoutReader:
      std::tie(output_, child_output) = make_pipe();
      // The reading end is closed before the launch, so the child's first write gets EPIPE, and
      // finish has no output to read.
      output_.reset();
      break;
  }
  if (!child_output.is_open()) {
    start_fault_ = system_fault("cannot start: no standard output for it");
    return;
  }
  // child_output closes when the constructor returns, leaving the child as the only writer, so the
  // reading end sees end of stream when the child closes its output.
  spec.output_descriptor = child_output.get();
  auto child = platform::launch(spec);
  if (!child) {
    start_fault_ = "<cannot start " + spec.program + ": " + core::error_text(child.error()) + ">";
    return;
  }
  pid_ = child->pid;
  input_ = std::move(child->input);
  error_ = std::move(child->error);
  // Written only as far as the pipe takes it, so that the outputs are drained meanwhile.
  if (input_.is_open() && ::fcntl(input_.get(), F_SETFL, O_NONBLOCK) != 0) input_.reset();
}

WalletProcess::~WalletProcess() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    (void)platform::wait_for_exit(pid_);
  }
}

WalletExit WalletProcess::finish() {
  WalletExit result;
  if (pid_ <= 0 || waited_) {
    result.err = start_fault_.empty() ? "<finished already>" : start_fault_;
    return result;
  }
  std::size_t written = 0;
  const std::string& bytes = run_.input.bytes;
  // Closed before the first poll, so the program sees end of input without a zero-length write.
  if (run_.input.kind == Stdin::Kind::Bytes && bytes.empty()) input_.reset();
  bool kill_it = false;
  std::string fault;
  while (output_.is_open() || error_.is_open()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // The poll timeout is whatever milliseconds remain (for example, 120 s minus the time already
    // spent); at zero or below, the child is killed.
    if (left.count() <= 0) {
      kill_it = true;
      break;
    }
    const bool writing = run_.input.kind == Stdin::Kind::Bytes && input_.is_open();
    // poll skips a negative descriptor.
    pollfd fds[3] = {{output_.get(), POLLIN, 0}, {error_.get(), POLLIN, 0}, {writing ? input_.get() : -1, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      fault = system_fault("poll");
      kill_it = true;  // nothing more can be read: end it as at the deadline
      break;
    }
    if (ready <= 0) continue;
    if (fds[0].revents != 0) read_some(output_, result.out);
    if (fds[1].revents != 0) read_some(error_, result.err);
    if (fds[2].revents != 0) {
      // The write takes only what the pipe has room for, and written tracks the offset. For
      // example, with 70000 bytes left and room for 65536, written becomes 65536 and the rest
      // waits for a later POLLOUT.
      const ssize_t n = ::write(input_.get(), bytes.data() + written, bytes.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // The program may end without reading all of its input; that is its right, not a fault.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == bytes.size()) input_.reset();
    }
  }
  if (kill_it) {
    ::kill(pid_, SIGKILL);
    if (fault.empty()) {
      fault = "<ran past its deadline of " + std::to_string(run_.deadline.count()) + " s and was killed>";
    }
  }
  // Closing the input before waiting lets a held-open program see end of input and exit.
  input_.reset();
  const auto exit = platform::wait_for_exit(pid_);
  // Set even when the wait fails, so the destructor does not kill and wait a second time.
  waited_ = true;
  if (!exit) {
    result.err += "<cannot wait for it: " + core::error_text(exit.error()) + ">";
    return result;
  }
  result.status = exit->status;
  result.signal = exit->signal;
  result.err += fault;
  return result;
}

// finish has set waited_ by the time the temporary is destroyed, so its destructor kills nothing.
WalletExit run_wallet(WalletRun run) { return WalletProcess(std::move(run)).finish(); }

}  // namespace corvan_testing
