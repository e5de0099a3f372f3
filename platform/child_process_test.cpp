#include "platform/child_process.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "testing/probes.h"

namespace {

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ignore_broken_pipe(); }
};

TEST_F(ChildProcessTest, TalksToAChildLineByLineOverItsPipes) {
  auto child = platform::ChildProcess::start({"/bin/cat", {}, {}});
  ASSERT_TRUE(child.has_value()) << child.error().message;
  for (const std::string line : {"first\n", "{\"id\":1}\n", "\n"}) {
    ASSERT_TRUE(child->input().write_line(line).has_value());
    auto echoed = child->output().read_line();
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(*echoed, line);
  }
  child->close_input();
  auto end = child->output().read_line();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, std::nullopt);
  EXPECT_EQ(child->wait(), (platform::ChildExit{0, std::nullopt}));
  EXPECT_FALSE(child->input().write_line("late\n").has_value());  // never a write into a reused descriptor
}

TEST_F(ChildProcessTest, GivesTheChildExactlyTheChosenEnvironmentAndArguments) {
  auto child = platform::ChildProcess::start(
      {"/bin/sh", {"-c", "env; echo \"$0|$1\"", "zero", "one two"}, {"ONLY=this value", "EMPTY="}});
  ASSERT_TRUE(child.has_value());
  std::string all;
  for (;;) {
    auto line = child->output().read_line();
    ASSERT_TRUE(line.has_value());
    if (!*line) break;
    all += **line;
  }
  EXPECT_NE(all.find("ONLY=this value\n"), std::string::npos);
  EXPECT_NE(all.find("EMPTY=\n"), std::string::npos);
  EXPECT_EQ(all.find("HOME="), std::string::npos);
  EXPECT_NE(all.find("zero|one two\n"), std::string::npos);
  EXPECT_EQ(child->wait(), (platform::ChildExit{0, std::nullopt}));
}

TEST_F(ChildProcessTest, CapturesTheErrorStreamAndTheExitStatus) {
  // One write of three lines: the line reader takes them in one read, and the whole-stream read that
  // follows must still get the two it has not returned.
  auto child = platform::ChildProcess::start(
      {"/bin/sh", {"-c", "printf 'oops\\nmore\\nlast' >&2; exit 3"}, {},
       platform::ChildSpec::ErrorStream::Capture});
  ASSERT_TRUE(child.has_value());
  const auto first = child->error_output().read_line();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::optional<std::string>("oops\n"));
  EXPECT_EQ(child->read_error_stream(), "more\nlast");
  EXPECT_EQ(child->read_error_stream(), "");
  EXPECT_EQ(child->wait(), (platform::ChildExit{3, std::nullopt}));
  EXPECT_EQ(child->wait(), (platform::ChildExit{3, std::nullopt}));
}

TEST_F(ChildProcessTest, KillEndsAChildThatWouldRunOn) {
  auto child = platform::ChildProcess::start({"/bin/cat", {}, {}});
  ASSERT_TRUE(child.has_value());
  child->kill();
  EXPECT_EQ(child->wait(), (platform::ChildExit{std::nullopt, SIGKILL}));
  // Writing to the ended child fails instead of ending this process by a signal.
  EXPECT_FALSE(child->input().write_line("anyone?\n").has_value());
}

TEST_F(ChildProcessTest, HasEndedSeesAKilledChildWithoutWaitingForARunningOne) {
  auto child = platform::ChildProcess::start({"/bin/cat", {}, {}});
  ASSERT_TRUE(child.has_value());
  EXPECT_FALSE(child->has_ended());  // cat waits for its input: asking must not wait with it
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);
  EXPECT_TRUE(corvan_testing::eventually([&] { return child->has_ended(); }, std::chrono::seconds(30)));
  EXPECT_EQ(child->wait(), (platform::ChildExit{std::nullopt, SIGKILL}));
}

TEST_F(ChildProcessTest, DroppingTheHandleEndsAndReapsTheChild) {
  int pid = -1;
  {
    auto child = platform::ChildProcess::start({"/bin/cat", {}, {}});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
  }
  // Reaped: the process id no longer names a process of ours (not even a zombie).
  EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
