#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

void close_fd(int& fd) noexcept {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Both ends close on exec: the child keeps only the ends that are copied onto its standard streams, so
// no other child started meanwhile holds a pipe open.
core::Result<void> make_pipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail_os(errno);
  return {};
}

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int dup2(int from, int to) { return ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

ChildExit exit_of(int status) {
  if (WIFEXITED(status)) return ChildExit{WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return ChildExit{std::nullopt, WTERMSIG(status)};
  return ChildExit{};
}

}  // namespace

core::Result<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  const bool capture = spec.error_stream == ChildSpec::ErrorStream::Capture;
  auto close_all = [&] {
    for (int* fds : {in_pipe, out_pipe, err_pipe}) {
      close_fd(fds[0]);
      close_fd(fds[1]);
    }
  };
  if (auto r = make_pipe(in_pipe); !r) return std::unexpected(r.error());
  if (auto r = make_pipe(out_pipe); !r) {
    close_all();
    return std::unexpected(r.error());
  }
  if (capture) {
    if (auto r = make_pipe(err_pipe); !r) {
      close_all();
      return std::unexpected(r.error());
    }
  }

  SpawnActions actions;
  int rc = actions.ok() ? 0 : ENOMEM;
  if (rc == 0) rc = actions.dup2(in_pipe[0], STDIN_FILENO);
  if (rc == 0) rc = actions.dup2(out_pipe[1], STDOUT_FILENO);
  if (rc == 0 && capture) rc = actions.dup2(err_pipe[1], STDERR_FILENO);
  if (rc != 0) {
    close_all();
    return core::fail_os(rc);
  }

  std::vector<std::string> argv_text;
  argv_text.reserve(spec.arguments.size() + 1);
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.arguments.begin(), spec.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = spec.environment;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, spec.program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) {
    close_all();
    return core::fail_os(rc);
  }
  // The child's ends now live in the child only.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  return ChildProcess(pid, in_pipe[1], out_pipe[0], err_pipe[0]);
}

ChildProcess::ChildProcess(int pid, int in_fd, int out_fd, int err_fd)
    : pid_(pid),
      in_fd_(in_fd),
      out_fd_(out_fd),
      err_fd_(err_fd),
      input_(std::make_unique<FdLineWriter>(in_fd)),
      output_(std::make_unique<FdLineReader>(out_fd)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    in_fd_ = std::exchange(other.in_fd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    input_ = std::move(other.input_);
    output_ = std::move(other.output_);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  close_fds();
  kill();
}

void ChildProcess::close_fds() noexcept {
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void ChildProcess::close_input() {
  close_fd(in_fd_);
  // A writer on a closed descriptor number could write into whatever file reuses it next.
  input_ = std::make_unique<FdLineWriter>(-1);
}

void ChildProcess::close_output() {
  close_fd(out_fd_);
  output_ = std::make_unique<FdLineReader>(-1);
}

core::Result<std::string> ChildProcess::read_error_stream() {
  std::string text;
  if (err_fd_ < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail_os(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close_fd(err_fd_);
  return text;
}

core::Result<ChildExit> ChildProcess::wait() {
  if (exit_) return *exit_;
  if (pid_ < 0) return core::fail_io("no child process");
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return core::fail_os(errno);
  }
  exit_ = exit_of(status);
  return *exit_;
}

void ChildProcess::kill() {
  if (pid_ < 0 || exit_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

}  // namespace platform
