#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

core::Result<ProgramResult> run_shell(const std::string& script, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-c", script, "sh"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_program("/bin/sh", args);
}

TEST(RunProgramTest, CapturesBothStreamsAndTheExitCode) {
  const auto result = run_shell("printf 'to out'; printf 'to err' >&2; exit 3");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->out, "to out");
  EXPECT_EQ(result->err, "to err");
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->signal, 0);
  EXPECT_FALSE(result->succeeded());
}

TEST(RunProgramTest, PassesArgumentsUnchangedWithoutAShell) {
  // Each argument must arrive as one word, with nothing expanded: printf prints each on its own line.
  const std::vector<std::string> args = {"%s\n", "two words", "$(echo injected)", "*", "", "semi;colon"};
  const auto result = run_program("printf", args);  // found in PATH
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->out, "two words\n$(echo injected)\n*\n\nsemi;colon\n");
  EXPECT_TRUE(result->succeeded());
}

TEST(RunProgramTest, StandardInputIsEmpty) {
  const auto result = run_shell("wc -c");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->out, "0\n");
}

// A reader that waits for one stream to end before reading the other deadlocks here: the program fills
// the error pipe first and blocks until someone reads it.
TEST(RunProgramTest, DrainsMegabytesOnBothStreams) {
  const auto result = run_shell(
      "head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 5000000 /dev/zero | tr '\\0' o; "
      "head -c 1000000 /dev/zero | tr '\\0' E >&2");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(result->out.size(), 5000000u);
  ASSERT_EQ(result->err.size(), 4000000u);
  EXPECT_EQ(result->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result->err.find_first_not_of('e'), 3000000u);
  EXPECT_EQ(result->err.find_first_not_of('E', 3000000), std::string::npos);
  EXPECT_TRUE(result->succeeded());
}

TEST(RunProgramTest, ASignalEndIsNotSuccess) {
  const auto result = run_shell("printf partial; kill -9 $$");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_EQ(result->out, "partial");
  EXPECT_FALSE(result->succeeded());
}

TEST(RunProgramTest, SigpipeIsRestoredForTheProgram) {
  // Even when this process ignores SIGPIPE, the program gets the default action: `yes` writing into a
  // closed pipe ends at once instead of looping on EPIPE errors.
  struct sigaction ignore {};
  struct sigaction old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const auto result = run_shell("yes | head -c 3 >/dev/null; echo done");
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->out, "done\n");
}

TEST(RunProgramTest, AProgramThatCannotStartIsAnError) {
  char dir_template[] = "/tmp/corvan-process-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const auto write_file = [&](const char* name, const char* content, mode_t mode) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << content;
    chmod(path.c_str(), mode);
    return path;
  };
  const std::string not_executable = write_file("plain", "#!/bin/sh\nexit 0\n", 0644);
  const std::string no_format = write_file("garbage", "\x7f\x01 neither a script nor a binary", 0755);

  struct Case {
    std::string program;
    int os_code;
    const char* why;
  };
  const Case cases[] = {
      {"/nonexistent/prover", ENOENT, "missing path"},
      {"corvan-no-such-program-in-path", ENOENT, "not found in PATH"},
      {not_executable, EACCES, "not executable"},
      {no_format, ENOEXEC, "no known executable format"},
      {"/", EACCES, "a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto result = run_program(c.program, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, core::ErrorKind::Io);
    EXPECT_EQ(result.error().os_code, c.os_code);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
