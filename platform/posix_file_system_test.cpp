#include "platform/file_system.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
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

// Entries are looked at themselves: a symbolic link counts even when what it names does not exist.
TEST_F(PosixFileSystemTest, HasEntryCountsEveryKindOfEntryLinksUnfollowed) {
  const std::string file = dir_ + "/file";
  const std::string dangling = dir_ + "/dangling";
  ASSERT_TRUE(fs_.write_file(file, "x").has_value());
  std::filesystem::create_symlink(dir_ + "/nowhere", dangling);
  EXPECT_TRUE(fs_.has_entry(file));
  EXPECT_TRUE(fs_.has_entry(dir_));
  EXPECT_TRUE(fs_.has_entry(dangling));
  EXPECT_FALSE(fs_.exists(dangling));  // exists() follows it
  EXPECT_FALSE(fs_.has_entry(dir_ + "/none"));
  EXPECT_FALSE(fs_.has_entry(dir_ + "/none/deeper"));
}

TEST_F(PosixFileSystemTest, CreateNewMakesAPrivateFileAndNeverReplacesAnEntry) {
  const std::string made = dir_ + "/vault.json";
  const mode_t old_mask = ::umask(022);
  const auto created = fs_.create_new(made, "{\n  \"a\": 1\n}");
  ::umask(old_mask);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*fs_.read_file(made), "{\n  \"a\": 1\n}");
  struct stat info {};
  ASSERT_EQ(::stat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // Whatever stands at the path stays as it was: a file, a folder, a link to a file, a dangling link
  // (whose target is not created either).
  const std::string target = dir_ + "/target";
  ASSERT_TRUE(fs_.write_file(target, "target's bytes").has_value());
  std::filesystem::create_symlink(target, dir_ + "/link");
  std::filesystem::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  for (const std::string& taken : {made, dir_, dir_ + "/link", dir_ + "/dangling"}) {
    SCOPED_TRACE(taken);
    const auto refused = fs_.create_new(taken, "new");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, core::ErrorKind::Io);
    EXPECT_EQ(refused.error().os_code, EEXIST);
  }
  EXPECT_EQ(*fs_.read_file(made), "{\n  \"a\": 1\n}");
  EXPECT_EQ(*fs_.read_file(target), "target's bytes");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/nowhere"));

  const auto no_folder = fs_.create_new(dir_ + "/missing/vault.json", "x");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().os_code, ENOENT);
}

// A write cut short by the file-size limit: the half-written file it made is gone, and the write's own
// failure is what comes back.
TEST_F(PosixFileSystemTest, CreateNewRemovesTheFileItMadeWhenTheWriteFails) {
  const std::string path = dir_ + "/vault.json";
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);  // the limit's signal would end the test
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = fs_.create_new(path, "more than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(written.error().os_code, EFBIG);
  EXPECT_FALSE(fs_.has_entry(path));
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
  EXPECT_FALSE(fs_.has_entry(nul_path));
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
      {"create new", fs_.create_new(nul_path, "lost")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_FALSE(c.outcome.has_value());
    EXPECT_EQ(c.outcome.error().kind, core::ErrorKind::Io);
    EXPECT_EQ(c.outcome.error().os_code, EINVAL);
  }
  EXPECT_EQ(*fs_.read_file(file), "keep");
}

// What stands at the path of a write is replaced by a new file of the owner's alone, never written
// through: a planted readable file would keep its mode, a link would carry the contents to its target.
TEST_F(PosixFileSystemTest, AWriteReplacesWhatWasPlantedAtItsPath) {
  const std::string path = dir_ + "/vault.json.tmp";
  const std::string target = dir_ + "/elsewhere";
  struct Case {
    std::string why;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a file readable by all",
       [&] {
         ASSERT_TRUE(fs_.write_file(path, "planted").has_value());
         ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
       }},
      {"a symbolic link to another file",
       [&] {
         ASSERT_TRUE(fs_.write_file(target, "target").has_value());
         std::filesystem::create_symlink(target, path);
       }},
      {"a dangling symbolic link", [&] { std::filesystem::create_symlink(dir_ + "/nothing", path); }},
      {"a hard link to another file",
       [&] {
         ASSERT_TRUE(fs_.write_file(target, "target").has_value());
         std::filesystem::create_hard_link(target, path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(path);
    std::filesystem::remove(target);
    c.plant();
    ASSERT_TRUE(fs_.write_file(path, "secret").has_value());
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(info.st_nlink, 1U);
    EXPECT_EQ(*fs_.read_file(path), "secret");
    if (std::filesystem::exists(target)) {
      EXPECT_EQ(*fs_.read_file(target), "target");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/nothing"));
  }
}

TEST_F(PosixFileSystemTest, RenamesWithinTheCurrentFolder) {
  // The folder flushed after a rename of a bare name is the current one.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const bool written = fs_.write_file("a.tmp", "new").has_value();
  const auto renamed = fs_.rename_file("a.tmp", "a");
  std::filesystem::current_path(before);
  ASSERT_TRUE(written);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
  EXPECT_EQ(*fs_.read_file(dir_ + "/a"), "new");
}

// Only regular files are read, and only up to the limit: a FIFO would block the reader for good and
// /dev/zero would never end, so both are refused before anything is read.
TEST_F(PosixFileSystemTest, ReadsOnlyRegularFilesUpToALimit) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(fs_.write_file(dir_ + "/ten", "0123456789").has_value());
  std::filesystem::create_symlink(fifo, dir_ + "/link-to-fifo");
  using Status = ReadOutcome::Status;
  struct Case {
    std::string path;
    std::size_t max_bytes;
    Status status;
  };
  const Case cases[] = {
      {fifo, 100, Status::NotRegular},
      {dir_ + "/link-to-fifo", 100, Status::NotRegular},
      {"/dev/zero", 100, Status::NotRegular},
      {dir_, 100, Status::NotRegular},
      {dir_ + "/ten", 10, Status::Read},
      {dir_ + "/ten", 9, Status::TooLarge},
      {"/proc/self/status", 1, Status::TooLarge},  // tells no size: the limit holds while reading
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.max_bytes));
    const auto read = fs_.read_regular_file(c.path, c.max_bytes);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->status, c.status);
    EXPECT_EQ(read->contents, c.status == Status::Read ? "0123456789" : "");
  }
  const auto missing = fs_.read_regular_file(dir_ + "/missing", 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ENOENT);
}

}  // namespace
}  // namespace platform
