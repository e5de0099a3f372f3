#include "platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

extern char** environ;

namespace platform {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Moves `fd` above the standard streams. With standard streams closed in this process, a pipe end could get
// number 0, 1 or 2, and the child's set-up, which fills 0, 1 and 2 in turn, could overwrite it before
// copying it.
core::Result<UniqueFd> above_standard_streams(int fd) {
  UniqueFd owned(fd);
  if (fd > STDERR_FILENO) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return core::fail_os(errno);
  return UniqueFd(moved);
}

core::Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec: a program that another thread starts meanwhile must not hold our ends open, or a reader
  // would never see the end of the output. The child's own end reaches it only as a copy onto 0, 1 or 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail_os(errno);
  auto read = above_standard_streams(fds[0]);
  auto write = above_standard_streams(fds[1]);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!write) return std::unexpected(std::move(write.error()));
  return Pipe{std::move(*read), std::move(*write)};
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
  int init() {
    int rc = posix_spawn_file_actions_init(&actions_);
    if (rc != 0) return rc;
    actions_ready_ = true;
    if ((rc = posix_spawnattr_init(&attr_)) != 0) return rc;
    attr_ready_ = true;
    // A fresh process's signal state, whatever this one ignores or blocks: posix_spawn would pass an
    // ignored signal on (a network service ignores SIGPIPE), and the program could not undo it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if ((rc = posix_spawnattr_setsigmask(&attr_, &none)) != 0) return rc;
    if ((rc = posix_spawnattr_setsigdefault(&attr_, &all)) != 0) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  [[nodiscard]] int open_null(int to) {
    return posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", O_RDONLY, 0);
  }
  [[nodiscard]] int copy(int from, int to) { return posix_spawn_file_actions_adddup2(&actions_, from, to); }
  // Last of the actions: a descriptor this process inherited without close-on-exec must not reach the
  // child either, and the copies above need their sources open.
  [[nodiscard]] int close_the_rest() { return posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1); }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ready_ = false;
  bool attr_ready_ = false;
};

// The PATH the child will see: its environment's first entry (the one getenv finds), or ours.
std::optional<std::string> child_path(const LaunchSpec& spec) {
  if (!spec.environment) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    return std::string(path);
  }
  for (const std::string& entry : *spec.environment) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return std::nullopt;
}

// The file to execute for `program`, searched as launch() describes.
core::Result<std::string> find_program(const std::string& program, const std::optional<std::string>& path) {
  if (program.find('/') != std::string::npos) return program;
  if (program.empty() || !path) return core::fail_os(ENOENT);
  bool denied = false;
  std::string_view rest = *path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    std::string candidate = folder.empty() ? std::string(".") : std::string(folder);
    candidate += '/';
    candidate += program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0) {
      if (S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    } else if (errno == EACCES) {
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return core::fail_os(denied ? EACCES : ENOENT);
}

}  // namespace

core::Result<LaunchedChild> launch(const LaunchSpec& spec) {
  auto file = find_program(spec.program, child_path(spec));
  if (!file) return std::unexpected(std::move(file.error()));

  SpawnSetup setup;
  if (const int rc = setup.init(); rc != 0) return core::fail_os(rc);
  // Our ends go to the caller; the child's ends close when this returns, living on in the child only.
  LaunchedChild child;
  Pipe in;
  Pipe out;
  Pipe err;
  UniqueFd given_output;
  int rc = 0;
  switch (spec.input) {
    case InputFrom::Null:
      rc = setup.open_null(STDIN_FILENO);
      break;
    case InputFrom::Pipe: {
      auto made = make_pipe();
      if (!made) return std::unexpected(std::move(made.error()));
      in = std::move(*made);
      rc = setup.copy(in.read.get(), STDIN_FILENO);
      break;
    }
    case InputFrom::Inherit:
      break;
  }
  if (rc != 0) return core::fail_os(rc);
  switch (spec.output) {
    case OutputTo::Pipe: {
      auto made = make_pipe();
      if (!made) return std::unexpected(std::move(made.error()));
      out = std::move(*made);
      rc = setup.copy(out.write.get(), STDOUT_FILENO);
      break;
    }
    case OutputTo::Descriptor: {
      // A copy above the standard streams: the caller's number may be 0, which the input's set-up above
      // has replaced by the time this copy is made.
      const int copy = ::fcntl(spec.output_descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (copy < 0) return core::fail_os(errno);
      given_output = UniqueFd(copy);
      rc = setup.copy(given_output.get(), STDOUT_FILENO);
      break;
    }
    case OutputTo::StandardError:
      // Before standard error itself is replaced below, so this is ours, not the child's new one.
      rc = setup.copy(STDERR_FILENO, STDOUT_FILENO);
      break;
    case OutputTo::Inherit:
      break;
  }
  if (rc != 0) return core::fail_os(rc);
  if (spec.error == ErrorTo::Pipe) {
    auto made = make_pipe();
    if (!made) return std::unexpected(std::move(made.error()));
    err = std::move(*made);
    rc = setup.copy(err.write.get(), STDERR_FILENO);
  }
  if (rc != 0) return core::fail_os(rc);
  if ((rc = setup.close_the_rest()) != 0) return core::fail_os(rc);

  std::vector<char*> argv;
  argv.reserve(spec.arguments.size() + 2);
  argv.push_back(const_cast<char*>(spec.program.c_str()));  // posix_spawn's signature is not const-correct
  for (const std::string& arg : spec.arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.environment) {
    envp.reserve(spec.environment->size() + 1);
    for (const std::string& entry : *spec.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  // glibc reports a failed exec (no execute right, no known format) here, as the error number.
  rc = ::posix_spawn(&pid, file->c_str(), setup.actions(), setup.attr(), argv.data(),
                     spec.environment ? envp.data() : environ);
  if (rc != 0) return core::fail_os(rc);
  child.pid = pid;
  child.input = std::move(in.write);
  child.output = std::move(out.read);
  child.error = std::move(err.read);
  return child;
}

namespace {

ChildExit exit_of(int status) {
  if (WIFEXITED(status)) return ChildExit{WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return ChildExit{std::nullopt, WTERMSIG(status)};
  return ChildExit{};  // waitpid without WUNTRACED reports only an end; kept total all the same
}

}  // namespace

core::Result<ChildExit> wait_for_exit(int pid) {
  // 0 and negative numbers name groups of children to waitpid: never reap a child someone else waits for.
  if (pid <= 0) return core::fail_os(ECHILD);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return core::fail_os(r < 0 ? errno : ECHILD);
  }
  return exit_of(status);
}

core::Result<std::optional<ChildExit>> exit_if_ended(int pid) {
  if (pid <= 0) return core::fail_os(ECHILD);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return std::optional<ChildExit>();
    if (r == pid) return std::optional<ChildExit>(exit_of(status));
    if (r < 0 && errno == EINTR) continue;
    return core::fail_os(r < 0 ? errno : ECHILD);
  }
}

}  // namespace platform
