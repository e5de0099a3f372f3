/*
 * Runs the built corvan-wallet as a child process with standard input from /dev/null and standard
 * error to a pipe. Standard output goes to a pipe, a pseudo-terminal, /dev/full, or a pipe whose
 * read end is already closed. Fd owns each descriptor, so every early return closes what was
 * opened. Both outputs are read with poll until each ends or the deadline passes. The child is
 * then killed if needed and reaped, and its exit status or terminating signal goes into
 * WalletExit.
 */
#include "cli/test_wallet_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace cli::testing {
namespace {

// A descriptor closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  // The moved-from object is left at -1, so its destructor closes nothing.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Closes any descriptor this object already held before taking the other's.
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::pair<Fd, Fd> make_pipe() {
  int fds[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of the child, which receives only the copies made onto
  // descriptors 0 to 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);
  return {Fd(fds[0]), Fd(fds[1])};
}

// A pseudo-terminal: the master end to read, the slave end to be the program's output.
std::pair<Fd, Fd> make_terminal() {
  // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal.
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128] = {};
  if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), name, sizeof name) != 0) {
    ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
    // Both ends stay at -1, which run_wallet reports as a failure to set up the streams.
    return {};
  }
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) ADD_FAILURE() << "open " << name << ": " << std::strerror(errno);
  return {std::move(master), std::move(slave)};
}

// Reads what is there; false at the end of the stream (a terminal whose last writer closed it reports
// EIO, which ends it too).
bool read_some(int fd, std::string& sink) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    // A read interrupted by a signal is retried; zero (end of stream) and any other error both end
    // the stream.
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

std::string wallet_program() {
#ifdef CORVAN_WALLET_PROGRAM
  return CORVAN_WALLET_PROGRAM;
#else
  const char* build = std::getenv("CORVAN_BUILD_DIR");
  // Without the build-time path, CORVAN_BUILD_DIR, or else the current directory, is put in front
  // of "/cli/corvan-wallet".
  return std::string(build != nullptr ? build : ".") + "/cli/corvan-wallet";
#endif
}

WalletExit run_wallet(const WalletRun& run) {
  WalletExit result;
  Fd out_read;
  Fd out_write;
  switch (run.output) {
    case OutputTo::Pipe:
      std::tie(out_read, out_write) = make_pipe();
      break;
    case OutputTo::Terminal:
      std::tie(out_read, out_write) = make_terminal();
      break;
    case OutputTo::DevFull:
      // This mode has no read end, so the loop below reads only standard error.
      out_write = Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
      break;
    case OutputTo::PipeWithoutReader:
      std::tie(out_read, out_write) = make_pipe();
      // Because the read end is closed before the spawn, the child's first write to standard
      // output finds a pipe with no reader.
      out_read.reset();
      break;
  }
  auto [err_read, err_write] = make_pipe();
  Fd stdin_file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // If any of the three streams fails to open, the run ends with neither a status nor a signal
  // set.
  if (out_write.get() < 0 || err_write.get() < 0 || stdin_file.get() < 0) {
    ADD_FAILURE() << "cannot set up the program's streams";
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_file.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // The program meets a closed pipe with SIGPIPE at its default, as from a shell; only its own
  // start-up may ignore it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  // SIGPIPE is reset to its default and the signal mask is cleared, so a signal the test process
  // ignores or blocks does not carry over into the child.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string program = wallet_program();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* path = std::getenv("PATH");
  // The child sees only these three variables, and a sanitizer finding ends it at the first error
  // with status 86.
  std::vector<std::string> env_text{std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
                                    "ASAN_OPTIONS=exitcode=86:halt_on_error=1:detect_leaks=1",
                                    "UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1"};
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return result;
  }
  // Only the program holds the writing ends now, so the reads end when it does.
  out_write.reset();
  err_write.reset();
  stdin_file.reset();

  const auto deadline = std::chrono::steady_clock::now() + run.deadline;
  bool timed_out = false;
  while (out_read.get() >= 0 || err_read.get() >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};  // a negative fd is skipped
    // The timeout is the time left, so a series of partial reads cannot hold the loop past the
    // deadline. A timeout or EINTR goes back to the deadline check at the top.
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    if (ready <= 0) continue;
    // revents also reports POLLHUP and POLLERR; the read that follows then sees the end of the
    // stream and closes that descriptor, so poll skips it from then on.
    if (fds[0].revents != 0 && !read_some(out_read.get(), result.out)) out_read.reset();
    if (fds[1].revents != 0 && !read_some(err_read.get(), result.err)) err_read.reset();
  }
  // The child is killed when the deadline passed or poll failed with a descriptor still open, so
  // the waitpid below returns.
  if (timed_out || out_read.get() >= 0 || err_read.get() >= 0) {
    ::kill(pid, SIGKILL);
    if (timed_out) ADD_FAILURE() << "corvan-wallet ran past its deadline and was killed";
  }
  int status = 0;
  // waitpid is retried on EINTR; a child killed above reports SIGKILL through WIFSIGNALED.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // For a child ended by a signal, status stays unset; for a normal exit, signal stays unset.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace cli::testing
