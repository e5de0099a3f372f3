/*
 * Checks that own_executable_path gives an absolute path to the running test program.
 */
#include "platform/own_process.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

TEST(OwnExecutablePathTest, NamesTheRunningProgramFile) {
  auto path = platform::own_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().message;
  ASSERT_TRUE(path->starts_with('/'));
  EXPECT_TRUE(path->ends_with("/platform_tests")) << *path;
  // Matching inode numbers show the path names the very file that is running, not just some file
  // with the same name.
  struct stat named {}, running {};
  ASSERT_EQ(::stat(path->c_str(), &named), 0);
  ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
  EXPECT_EQ(named.st_ino, running.st_ino);
}

}  // namespace
