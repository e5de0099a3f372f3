#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testing/temp_folder.h"

namespace platform {
namespace {

class PosixFileSystemTest : public ::testing::Test {
 protected:
  corvan_testing::TempFolder folder_;
  const std::string dir_ = folder_.path().string();
  PosixFileSystem fs_;
};

TEST_F(PosixFileSystemTest, WritesReplacesAndRenamesWholeFiles) {
  const std::string a = dir_ + "/a";
  const std::string b = dir_ + "/b";
  ASSERT_TRUE(fs_.write_file(a, "first, longer text").has_value());
  ASSERT_TRUE(fs_.write_file(a, std::string("second\0", 7)).has_value());
  EXPECT_EQ(*fs_.read_file(a), std::string("second\0", 7));  // truncated, binary safe
  ASSERT_TRUE(fs_.write_file(b, "old").has_value());
  ASSERT_TRUE(fs_.rename_file(a, b).has_value());
  EXPECT_EQ(*fs_.read_file(b), std::string("second\0", 7));
  auto gone = fs_.read_file(a);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(gone.error().os_code, ENOENT);
}

TEST_F(PosixFileSystemTest, TellsWhatExistsAndDeletesOnlyFiles) {
  const std::string file = dir_ + "/vault.json";
  EXPECT_FALSE(fs_.exists(file));
  ASSERT_TRUE(fs_.write_file(file, "{}").has_value());
  EXPECT_TRUE(fs_.exists(file));
  EXPECT_TRUE(fs_.exists(dir_));  // a folder exists too
  ASSERT_TRUE(fs_.remove_file(file).has_value());
  EXPECT_FALSE(fs_.exists(file));
  auto again = fs_.remove_file(file);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().os_code, ENOENT);
  auto folder = fs_.remove_file(dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, core::ErrorKind::Io);
  EXPECT_TRUE(fs_.exists(dir_));
}

TEST_F(PosixFileSystemTest, CreatesEveryMissingFolderOnce) {
  const std::string deep = dir_ + "/x/y/z";
  ASSERT_TRUE(fs_.create_directories(deep).has_value());
  ASSERT_TRUE(fs_.create_directories(deep + "/").has_value());  // already there
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  ASSERT_TRUE(fs_.write_file(dir_ + "/file", "x").has_value());
  auto blocked = fs_.create_directories(dir_ + "/file/sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().os_code, ENOTDIR);
  auto is_file = fs_.create_directories(dir_ + "/file");
  ASSERT_FALSE(is_file.has_value());
  EXPECT_EQ(is_file.error().os_code, ENOTDIR);
}

TEST_F(PosixFileSystemTest, APathHoldingANulByteNamesNoFile) {
  // The operating system reads a path up to its first NUL: without a check, "vault\0.json" would reach
  // the file "vault", and a write meant for a temporary file would truncate it in place.
  const std::string file = dir_ + "/vault";
  ASSERT_TRUE(fs_.write_file(file, "keep").has_value());
  const std::string nul_path = file + std::string("\0.json", 6);
  EXPECT_FALSE(fs_.exists(nul_path));
  const auto read = fs_.read_file(nul_path);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().os_code, EINVAL);
  struct Case {
    std::string why;
    core::Result<void> outcome;
  };
  const Case cases[] = {
      {"write", fs_.write_file(nul_path, "lost")},
      {"folders", fs_.create_directories(nul_path)},
      {"rename from", fs_.rename_file(nul_path, dir_ + "/other")},
      {"rename to", fs_.rename_file(dir_ + "/other", nul_path)},
      {"remove", fs_.remove_file(nul_path)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_FALSE(c.outcome.has_value());
    EXPECT_EQ(c.outcome.error().kind, core::ErrorKind::Io);
    EXPECT_EQ(c.outcome.error().os_code, EINVAL);
  }
  EXPECT_EQ(*fs_.read_file(file), "keep");
}

}  // namespace
}  // namespace platform
