#include "platform/process.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

core::Result<ProgramResult> run_shell(const std::string& script) {
  const std::vector<std::string> args = {"-c", script};
  return run_program("/bin/sh", args);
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

}  // namespace
}  // namespace platform
