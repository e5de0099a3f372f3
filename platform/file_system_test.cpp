/*
 * Tests PosixFileSystem::replace_file in a temporary folder: each test lays out files with put,
 * replaces one, then checks its contents and mode, that no data.tmp is left, and which error comes
 * back. The helpers resolve names inside the folder; permissions reads the entry itself through
 * symlink_status, so a link's target is never measured.
 */
#include "platform/file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class ReplaceFileTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name) const { return (dir_.path() / name).string(); }
  std::string contents(std::string_view name) const { return corvan_testing::read_file(path(name)); }
  // Writes `name` in the folder (its folders made) and gives its path.
  std::string put(std::string_view name, std::string_view text, mode_t mode) const {
    EXPECT_TRUE(corvan_testing::write_file(path(name), text, mode).has_value());
    return path(name);
  }
  fs::perms permissions(std::string_view name) const { return fs::symlink_status(path(name)).permissions(); }

  corvan_testing::TempFolder dir_;
  PosixFileSystem files_;
};

TEST_F(ReplaceFileTest, PutsANewOwnerOnlyFileInPlaceAndLeavesNoTemporaryFile) {
  put("data", "an older, longer text", 0644);
  // The text holds a NUL byte, so the s literal keeps all 8 bytes; the new file must be 0600 even
  // though the old one was 0644.
  ASSERT_TRUE(files_.replace_file(path("data"), "new\0text"s).has_value());
  EXPECT_EQ(contents("data"), "new\0text"s);
  EXPECT_EQ(permissions("data"), fs::perms::owner_read | fs::perms::owner_write) << "the new file's mode";
  EXPECT_FALSE(fs::exists(path("data.tmp")));

  // A path with no file yet is created, and empty data gives an empty file.
  ASSERT_TRUE(files_.replace_file(path("fresh"), "").has_value());
  EXPECT_EQ(contents("fresh"), "");
}

TEST_F(ReplaceFileTest, ReplacesALeftoverTemporaryFile) {
  put("data", "old", 0600);
  // The leftover is longer than the new text, so a write that kept old bytes would leave its tail
  // behind.
  put("data.tmp", "left by a crash, longer than the new text", 0600);
  ASSERT_TRUE(files_.replace_file(path("data"), "new").has_value());
  EXPECT_EQ(contents("data"), "new");
  EXPECT_FALSE(fs::exists(path("data.tmp")));
}

TEST_F(ReplaceFileTest, ASymbolicLinkBecomesARegularFileAndItsTargetStaysAsItWas) {
  const std::string target = put("target", "the target's bytes", 0644);
  // data is a link to target; the replacement must put a regular file where the link was, not
  // write through it.
  fs::create_symlink(target, path("data"));
  ASSERT_TRUE(files_.replace_file(path("data"), "new").has_value());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("data"))));
  EXPECT_EQ(contents("data"), "new");
  EXPECT_EQ(contents("target"), "the target's bytes");
}

TEST_F(ReplaceFileTest, AFailedWriteKeepsTheOldFileWhole) {
  put("data", "old\0bytes"s, 0644);
  fs::create_directory(path("data.tmp"));  // the temporary file cannot be made
  const auto result = files_.replace_file(path("data"), "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, core::ErrorKind::Io);
  // The first error, EISDIR from writing the temporary file, is the one returned.
  EXPECT_EQ(result.error().os_code, EISDIR);
  EXPECT_EQ(contents("data"), "old\0bytes"s);
  EXPECT_TRUE(fs::is_directory(path("data.tmp"))) << "a folder is never removed";
}

TEST_F(ReplaceFileTest, AFailedRenameRemovesTheTemporaryFile) {
  // put makes the folder data holding one file, so renaming data.tmp over that non-empty folder
  // fails with EISDIR.
  put("data/inside", "kept", 0600);  // a file cannot be renamed over a folder
  const auto result = files_.replace_file(path("data"), "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_code, EISDIR);
  EXPECT_EQ(contents("data/inside"), "kept");
  // replace_file_through removes the temporary file once the rename has failed.
  EXPECT_FALSE(fs::exists(path("data.tmp")));
}

}  // namespace
}  // namespace platform
