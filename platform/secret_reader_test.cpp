/*
 * Tests read_secret_file and read_secret_stream on files, a FIFO, pipes and devices, each test in
 * a temporary folder the fixture makes and removes. The growth tests check a
 * corvan_testing::CheckingAllocator's counts after the result leaves its scope, so its last block
 * is released first. Bounds equal the input size, since only passing a bound fails.
 */
#include "platform/secret_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/checking_allocator.h"
#include "testing/fifo_writer.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

class SecretReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be writable.
    std::string pattern = ::testing::TempDir() + "secret_reader_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Every call writes the same name; the ofstream temporary is closed at the end of its statement,
  // before the path is returned.
  std::string file_with(const std::string& bytes) {
    const std::string path = dir_ + "/secret";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string dir_;
};

TEST_F(SecretReaderTest, ReadsAFileWholeAsItsBytes) {
  // The length 13 keeps the zero byte; the bound equals all 5013 bytes, which is allowed.
  const std::string bytes = std::string("pass\0word \r\n\xFF", 13) + std::string(5000, 'x');
  const auto read = read_secret_file(file_with(bytes), bytes.size(), "the secret");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->view(), bytes);
  const auto empty = read_secret_file(file_with(""), 0, "the secret");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST_F(SecretReaderTest, AFileThatCannotBeReadIsAnIoErrorWithTheSystemsNumber) {
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {dir_ + "/missing", ENOENT},
      {dir_ + std::string("/\0secret", 8), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto read = read_secret_file(c.path, 100, "the secret");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, core::ErrorKind::Io);
    EXPECT_EQ(read.error().os_code, c.code);
  }
}

// A password manager's FIFO, read through its name: the text outgrows the buffer several times, and every
// block given back on the way, and the last one when the caller drops it, holds zeros only.
TEST_F(SecretReaderTest, AFifoIsReadByNameAndNoBlockIsFreedHoldingIt) {
  std::string sent;
  for (int i = 0; i < 100; ++i) sent += "abandon ability able about above absent absorb abstract ";
  const corvan_testing::FifoWriter fifo(dir_ + "/fifo", sent);
  corvan_testing::CheckingAllocator checker;
  {
    const auto read = read_secret_file(fifo.path(), sent.size(), "the secret");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->view(), sent);
  }
  EXPECT_GT(checker.allocations(), 3U);  // it did grow
  EXPECT_EQ(checker.releases(), checker.allocations());
  EXPECT_EQ(checker.dirty_releases(), 0U);
}

TEST_F(SecretReaderTest, AStreamPastItsBoundIsRefusedWithoutReadingOn) {
  UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  // /dev/zero never ends: only passing the bound of 1 << 20 stops the read.
  const auto endless = read_secret_stream(zero.get(), 1 << 20, "standard input");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message, "standard input is over 1048576 bytes");

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  ASSERT_EQ(::write(write_end.get(), "12345", 5), 5);
  // Closing the writer lets the read see the end.
  write_end.reset();
  // Capacity min(max(64, 1), 6) is 6; the read gets 5, the spare byte reads end of file, and size
  // 5 is not over the bound 5.
  const auto exact = read_secret_stream(read_end.get(), 5, "standard input");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->view(), "12345");
}

// Input that arrives in pieces and outgrows the buffer several times: every block given back on the way,
// and the last one when the caller drops it, holds zeros only.
TEST_F(SecretReaderTest, AStreamIsReadToItsEndAndNoBlockIsFreedHoldingIt) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  std::string sent;
  for (int i = 0; i < 100; ++i) sent += "abandon ability able about above absent absorb abstract ";
  corvan_testing::CheckingAllocator checker;
  // A thread writes because the reader blocks until the write end closes; 1000-byte pieces make
  // several reads.
  std::thread writer([&] {
    for (std::size_t at = 0; at < sent.size(); at += 1000) {
      const std::string_view piece = std::string_view(sent).substr(at, 1000);
      ASSERT_EQ(::write(write_end.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    write_end.reset();
  });
  {
    const auto read = read_secret_stream(read_end.get(), sent.size(), "the input");
    // Joined after the read, which ends only once the writer has closed.
    writer.join();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), sent);
  }
  // From 64 the storage doubles to 4096, then is capped at 5601 (5600 bytes plus one): eight
  // blocks.
  EXPECT_GT(checker.allocations(), 3U);  // it did grow
  EXPECT_EQ(checker.releases(), checker.allocations());
  EXPECT_EQ(checker.dirty_releases(), 0U);
}

TEST_F(SecretReaderTest, AFailedReadOfAStreamIsAnIoError) {
  // read(2) on a write-only descriptor fails with EBADF.
  UniqueFd write_only(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const auto read = read_secret_stream(write_only.get(), 100, "the input");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().os_code, EBADF);
}

}  // namespace
}  // namespace platform
