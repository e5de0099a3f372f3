#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// One end of a pipe, closed when dropped.
class Fd final {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool open() const { return fd_ >= 0; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);  // never retried on EINTR: on Linux the descriptor is gone either way
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

core::Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec: a program that another thread starts meanwhile must not hold our write end open,
  // or our reader would never see the end of the output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail_os(errno);
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed when dropped.
class SpawnSetup final {
 public:
  SpawnSetup() = default;
  ~SpawnSetup() {
    if (actions_ready_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ready_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or an error number.
  int init(int out_fd, int err_fd) {
    int rc = posix_spawn_file_actions_init(&actions_);
    if (rc != 0) return rc;
    actions_ready_ = true;
    if ((rc = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) != 0) return rc;
    if ((rc = posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO)) != 0) return rc;
    if ((rc = posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO)) != 0) return rc;

    if ((rc = posix_spawnattr_init(&attr_)) != 0) return rc;
    attr_ready_ = true;
    // The program starts with the signal state a fresh process expects, whatever this process blocks or
    // ignores (a network service commonly ignores SIGPIPE).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if ((rc = posix_spawnattr_setsigmask(&attr_, &none)) != 0) return rc;
    if ((rc = posix_spawnattr_setsigdefault(&attr_, &defaults)) != 0) return rc;
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return posix_spawnattr_setflags(&attr_, flags);
  }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ready_ = false;
  bool attr_ready_ = false;
};

// Reads what is there now; closes `fd` at the end of its stream. False with errno on a failed read.
bool drain_once(Fd& fd, std::string& sink) {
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
core::Result<void> drain(Fd& out, Fd& err, ProgramResult& result) {
  while (out.open() || err.open()) {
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

core::Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return core::fail_os(errno);
  }
  return status;
}

}  // namespace

core::Result<ProgramResult> run_program(const std::string& program, std::span<const std::string> args) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(std::move(out_pipe.error()));
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(std::move(err_pipe.error()));

  SpawnSetup setup;
  if (const int rc = setup.init(out_pipe->write.get(), err_pipe->write.get()); rc != 0) return core::fail_os(rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));  // posix_spawn's signature is not const-correct
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // glibc reports a failed exec (missing program, no execute right) here, as the error number.
  const int rc = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return core::fail_os(rc);

  // Only the program may hold the write ends now, so the reads below end when it does.
  out_pipe->write.reset();
  err_pipe->write.reset();

  ProgramResult result;
  const auto drained = drain(out_pipe->read, err_pipe->read, result);
  if (!drained) {
    // Closing our ends makes a writing program fail or die of SIGPIPE, so the wait below ends.
    out_pipe->read.reset();
    err_pipe->read.reset();
  }
  const auto status = wait_for(pid);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(std::move(status.error()));

  if (WIFEXITED(*status)) {
    result.exit_code = WEXITSTATUS(*status);
  } else if (WIFSIGNALED(*status)) {
    result.signal = WTERMSIG(*status);
  }
  return result;
}

}  // namespace platform
