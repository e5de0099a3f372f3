#include "platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/process.h"
#include "testing/descriptors.h"
#include "testing/files.h"
#include "testing/scoped_path.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

using corvan_testing::TempFolder;

// Writes a file at `name` inside `folder`, folders on the way made; its path.
std::string write_file(const TempFolder& folder, std::string_view name, std::string_view text, mode_t mode) {
  const std::string path = folder.file(name);
  EXPECT_TRUE(corvan_testing::write_file(path, text, mode).has_value()) << path;
  return path;
}

// What a front end reports of one run: the start failure's error number, or the child's end and output.
struct Outcome {
  std::optional<int> start_error;
  ChildExit exit;
  std::string out;
  std::string err;
};

// Both front ends are given the same PATH: ChildProcess in the child's chosen environment, run_program
// through this process's inherited one.
Outcome through_child_process(const std::string& program, const std::vector<std::string>& args,
                              const std::optional<std::string>& path) {
  std::vector<std::string> environment;
  if (path) environment.push_back("PATH=" + *path);
  auto child = ChildProcess::start({program, args, environment, ChildSpec::ErrorStream::Capture});
  if (!child) {
    EXPECT_EQ(child.error().kind, core::ErrorKind::Io);
    return Outcome{child.error().os_code.value_or(-1), {}, {}, {}};
  }
  child->close_input();
  Outcome outcome;
  for (;;) {
    auto line = child->output().read_line();
    EXPECT_TRUE(line.has_value());
    if (!line || !*line) break;
    outcome.out += **line;
  }
  outcome.err = child->read_error_stream().value_or("(read failed)");
  const auto exit = child->wait();
  EXPECT_TRUE(exit.has_value());
  if (exit) outcome.exit = *exit;
  return outcome;
}

Outcome through_run_program(const std::string& program, const std::vector<std::string>& args,
                            const std::optional<std::string>& path) {
  const corvan_testing::ScopedPath scoped_path(path);
  const auto result = run_program(program, args);
  if (!result) {
    EXPECT_EQ(result.error().kind, core::ErrorKind::Io);
    return Outcome{result.error().os_code.value_or(-1), {}, {}, {}};
  }
  const ChildExit exit{result->exit_code, result->signal == 0 ? std::nullopt : std::optional<int>(result->signal)};
  EXPECT_EQ(result->succeeded(), exit == (ChildExit{0, std::nullopt}));
  return Outcome{std::nullopt, exit, result->out, result->err};
}

// While a case runs, this process is in the state a network service often is: some signals ignored, one
// blocked. No child may start in that state.
class DisturbedSignals {
 public:
  DisturbedSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe_);
    sigaction(SIGHUP, &ignore, &old_hup_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~DisturbedSignals() {
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
    sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  DisturbedSignals(const DisturbedSignals&) = delete;
  DisturbedSignals& operator=(const DisturbedSignals&) = delete;

 private:
  struct sigaction old_pipe_ {};
  struct sigaction old_hup_ {};
  sigset_t old_mask_{};
};

// A descriptor left open across exec by mistake (here one made without close-on-exec, as a library or
// whoever started this program might leave it) must still not reach the child.
class LeakyDescriptor {
 public:
  LeakyDescriptor() : fd_(::open("/dev/null", O_RDONLY)) {}
  ~LeakyDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  LeakyDescriptor(const LeakyDescriptor&) = delete;
  LeakyDescriptor& operator=(const LeakyDescriptor&) = delete;

 private:
  int fd_;
};

TEST(LauncherTest, BothFrontEndsStartAndEndProcessesAlike) {
  const TempFolder dir;
  const std::string root = dir.path().string();
  write_file(dir, "first/probe", "#!/bin/sh\necho first\n", 0755);
  write_file(dir, "second/probe", "#!/bin/sh\necho second\n", 0755);
  write_file(dir, "first/only-second", "#!/bin/sh\necho not executable\n", 0644);
  write_file(dir, "second/only-second", "#!/bin/sh\necho only second\n", 0755);
  write_file(dir, "first/a-folder/inside", "", 0644);
  write_file(dir, "second/a-folder", "#!/bin/sh\necho folder passed over\n", 0755);
  write_file(dir, "first/denied", "#!/bin/sh\nexit 0\n", 0644);
  std::filesystem::create_directories(dir.path() / "empty");
  const std::string not_executable = write_file(dir, "plain", "#!/bin/sh\nexit 0\n", 0644);
  const std::string no_format = write_file(dir, "garbage", "\x7f\x01 neither a script nor a binary", 0755);
  const std::string search = root + "/empty:" + root + "/first:" + root + "/second";

  const auto sh = [](std::string script) { return std::vector<std::string>{"-c", std::move(script)}; };
  struct Case {
    const char* why;
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> path;
    std::optional<int> start_error;
    ChildExit exit;
    std::string out;
    std::string err;
  };
  const ChildExit success{0, std::nullopt};
  const Case cases[] = {
      {"missing path", "/nonexistent/program", {}, search, ENOENT, {}, "", ""},
      {"bare name on no folder of PATH", "corvan-no-such-program", {}, search, ENOENT, {}, "", ""},
      {"bare name with no PATH at all", "probe", {}, std::nullopt, ENOENT, {}, "", ""},
      {"not executable", not_executable, {}, search, EACCES, {}, "", ""},
      {"no known executable format", no_format, {}, search, ENOEXEC, {}, "", ""},
      {"a directory", "/", {}, search, EACCES, {}, "", ""},
      {"on PATH only as a file that may not run", "denied", {}, search, EACCES, {}, "", ""},
      {"first folder of PATH holding it wins", "probe", {}, search, std::nullopt, success, "first\n", ""},
      {"namesake that may not run is passed over", "only-second", {}, search, std::nullopt, success,
       "only second\n", ""},
      {"namesake folder is passed over", "a-folder", {}, search, std::nullopt, success,
       "folder passed over\n", ""},
      {"exit status 3, both streams", "/bin/sh", sh("printf 'to out'; printf 'to err' >&2; exit 3"), search,
       std::nullopt, {3, std::nullopt}, "to out", "to err"},
      {"exit status 255", "/bin/sh", sh("exit 255"), search, std::nullopt, {255, std::nullopt}, "", ""},
      {"killed", "/bin/sh", sh("printf partial; kill -KILL $$"), search, std::nullopt, {std::nullopt, SIGKILL},
       "partial", ""},
      {"terminated", "/bin/sh", sh("kill -TERM $$"), search, std::nullopt, {std::nullopt, SIGTERM}, "", ""},
      // With SIGPIPE ignored, `yes` would get a write error and exit 1 instead.
      {"a write to a closed pipe kills", "/bin/sh",
       sh("exec 3>&1; { /usr/bin/yes; echo \"yes ended by $?\" >&3; } | /usr/bin/head -c 1 >/dev/null"), search,
       std::nullopt, success, "yes ended by 141\n", ""},
      // glibc's posix_spawn leaves its own two internal signals (32 and 33) ignored, and no call can ask
      // otherwise; every glibc program installs its handlers for them when it needs them.
      {"no signal ignored or blocked", "/bin/sh",
       sh("while read -r name mask; do case $name in\n"
          "  SigBlk:) echo \"blocked $((0x$mask))\";;\n"
          "  SigIgn:) echo \"ignored $((0x$mask & ~(3 << 31)))\";;\n"
          "esac; done </proc/self/status"),
       search, std::nullopt, success, "blocked 0\nignored 0\n", ""},
      // ls's own descriptor on the listed folder is 3; a pipe end leaked to the child would show as more.
      {"only the standard descriptors", "/bin/sh", sh("exec /bin/ls /proc/self/fd"), search, std::nullopt,
       success, "0\n1\n2\n3\n", ""},
  };
  const DisturbedSignals disturbed;
  const LeakyDescriptor leaky;
  for (const Case& c : cases) {
    for (const bool line_protocol : {true, false}) {
      SCOPED_TRACE(std::string(c.why) + (line_protocol ? " (ChildProcess)" : " (run_program)"));
      const Outcome outcome = line_protocol ? through_child_process(c.program, c.args, c.path)
                                            : through_run_program(c.program, c.args, c.path);
      EXPECT_EQ(outcome.start_error, c.start_error);
      if (c.start_error) continue;
      EXPECT_EQ(outcome.exit, c.exit);
      EXPECT_EQ(outcome.out, c.out);
      EXPECT_EQ(outcome.err, c.err);
    }
  }
}

// Each standard stream of the child goes where it was asked to, even where that is another of ours.
TEST(LauncherTest, GivesTheChildTheChosenStandardStreams) {
  const TempFolder dir;
  const std::string report = dir.file("report");
  // The child reads what its shell's descriptors 0, 1 and 2 refer to (from subshells, which leave the
  // shell's own descriptors as they are) and writes it to a file.
  const std::vector<std::string> args = {
      "-c",
      "a=$(/usr/bin/readlink /proc/$$/fd/0); b=$(/usr/bin/readlink /proc/$$/fd/1); "
      "c=$(/usr/bin/readlink /proc/$$/fd/2); printf '%s\\n' \"$a\" \"$b\" \"$c\" >\"$1\"",
      "sh", report};

  struct Case {
    const char* why;
    InputFrom input;
    OutputTo output;
    ErrorTo error;
  };
  const Case cases[] = {
      {"the default", InputFrom::Null, OutputTo::Pipe, ErrorTo::Inherit},
      {"all pipes", InputFrom::Pipe, OutputTo::Pipe, ErrorTo::Pipe},
      {"all inherited", InputFrom::Inherit, OutputTo::Inherit, ErrorTo::Inherit},
      {"output to our error", InputFrom::Null, OutputTo::StandardError, ErrorTo::Inherit},
      {"output to our error, error to a pipe", InputFrom::Null, OutputTo::StandardError, ErrorTo::Pipe},
      {"output to a given file", InputFrom::Pipe, OutputTo::Descriptor, ErrorTo::Inherit},
  };
  const std::string given_file = (dir.path() / "given").string();
  const UniqueFd given(::open(given_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(given.is_open());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Our own three streams become distinct pipes, so that each can be told from the others.
    corvan_testing::Pipe ours[3];
    for (corvan_testing::Pipe& pipe : ours) {
      auto made = corvan_testing::make_pipe();
      ASSERT_TRUE(made.has_value());
      pipe = std::move(*made);
    }
    std::string our_targets[3];
    std::optional<LaunchedChild> child;
    bool swapped = false;
    {
      auto in = corvan_testing::SwappedStream::swap(STDIN_FILENO, ours[0].read.get());
      auto out = corvan_testing::SwappedStream::swap(STDOUT_FILENO, ours[1].write.get());
      auto err = corvan_testing::SwappedStream::swap(STDERR_FILENO, ours[2].write.get());
      swapped = in && out && err;
      for (int fd = 0; fd < 3; ++fd) our_targets[fd] = corvan_testing::descriptor_target(fd);
      auto launched = launch({"/bin/sh", args, std::nullopt, c.input, c.output, c.error, given.get()});
      if (launched) child.emplace(std::move(*launched));
    }
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(child.has_value());
    const auto exit = wait_for_exit(child->pid);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (ChildExit{0, std::nullopt}));
    EXPECT_EQ(child->input.is_open(), c.input == InputFrom::Pipe);
    EXPECT_EQ(child->output.is_open(), c.output == OutputTo::Pipe);
    EXPECT_EQ(child->error.is_open(), c.error == ErrorTo::Pipe);

    std::ifstream file(report);
    std::string seen[3];
    for (std::string& target : seen) std::getline(file, target);
    const auto is_new_pipe = [&](const std::string& target) {
      return target.starts_with("pipe:") && target != our_targets[0] && target != our_targets[1] &&
             target != our_targets[2];
    };
    switch (c.input) {
      case InputFrom::Null: EXPECT_EQ(seen[0], "/dev/null"); break;
      case InputFrom::Pipe: EXPECT_TRUE(is_new_pipe(seen[0])) << seen[0]; break;
      case InputFrom::Inherit: EXPECT_EQ(seen[0], our_targets[0]); break;
    }
    switch (c.output) {
      case OutputTo::Pipe: EXPECT_TRUE(is_new_pipe(seen[1])) << seen[1]; break;
      case OutputTo::Inherit: EXPECT_EQ(seen[1], our_targets[1]); break;
      case OutputTo::StandardError: EXPECT_EQ(seen[1], our_targets[2]); break;
      case OutputTo::Descriptor: EXPECT_EQ(seen[1], given_file); break;
    }
    switch (c.error) {
      case ErrorTo::Pipe: EXPECT_TRUE(is_new_pipe(seen[2])) << seen[2]; break;
      case ErrorTo::Inherit: EXPECT_EQ(seen[2], our_targets[2]); break;
    }
  }
}

TEST(LauncherTest, WaitsOnlyForTheChildItIsGiven) {
  auto child = launch({"/bin/sh", {"-c", "exit 7"}, std::nullopt, InputFrom::Null, OutputTo::Inherit,
                       ErrorTo::Inherit});
  ASSERT_TRUE(child.has_value());
  // Until the child has ended, not reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT), 0);
  // 0 and -1 name any child to waitpid: the ended one must be left for its owner.
  for (const int pid : {0, -1}) {
    auto exit = wait_for_exit(pid);
    ASSERT_FALSE(exit.has_value());
    EXPECT_EQ(exit.error().os_code, ECHILD);
  }
  EXPECT_EQ(wait_for_exit(child->pid), (ChildExit{7, std::nullopt}));
}

}  // namespace
}  // namespace platform
