/*
 * Checks over real pipes how FdLineReader splits lines, grows for a long line and gives back only
 * wiped storage, and that FdLineWriter writes whole lines and reports EPIPE. Pipe owns both ends
 * and can feed a reader from a thread; next fails the test on a read error.
 */
#include "platform/line_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "testing/checking_allocator.h"

namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  // A thread that writes all of `bytes` (which must outlive it), then ends the pipe's writing side.
  std::thread write_all(std::string_view bytes) {
    // The thread uses this Pipe, so the tests join it before the Pipe goes.
    return std::thread([this, bytes] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::write(fds[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Only closing the write end lets the reader see end of input; without it read_line would
      // block.
      close_write();
    });
  }
};

std::optional<std::string> next(platform::LineReader& reader) {
  auto line = reader.read_line();
  EXPECT_TRUE(line.has_value());
  // A read error fails the test and yields nullopt, as end of input would.
  return line ? *line : std::nullopt;
}

TEST(FdLineReaderTest, SplitsAfterEachNewlineAndKeepsAnUnfinishedLastLine) {
  Pipe pipe;
  // '\r' is an ordinary byte: only '\n' ends a line, and the final "\rthree" has none.
  const std::string text = "one\ntwo\r\n\n\rthree";
  ASSERT_EQ(::write(pipe.fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  pipe.close_write();
  platform::FdLineReader reader(pipe.fds[0]);
  EXPECT_EQ(next(reader), "one\n");
  EXPECT_EQ(next(reader), "two\r\n");
  EXPECT_EQ(next(reader), "\n");
  EXPECT_EQ(next(reader), "\rthree");
  EXPECT_EQ(next(reader), std::nullopt);
  EXPECT_EQ(next(reader), std::nullopt);
}

TEST(FdLineReaderTest, ReadsALineLongerThanManyReadsWhole) {
  Pipe pipe;
  // 3 MiB + 18 bytes needs at least 49 reads of 64 KiB before its '\n' appears.
  const std::string long_line = std::string(3 * 1024 * 1024 + 17, 'x') + "\n";
  const std::string all = long_line + "short\n";
  std::thread writer = pipe.write_all(all);
  platform::FdLineReader reader(pipe.fds[0]);
  const auto first = next(reader);
  // Joined only after the first line: the writer blocks on the full pipe until the reader drains
  // it.
  writer.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), long_line.size());
  EXPECT_EQ(*first, long_line);
  EXPECT_EQ(next(reader), "short\n");
  EXPECT_EQ(next(reader), std::nullopt);
}

// The lines may be secrets: whatever storage the reader gave back, growing or dropped, held none of their
// bytes any more.
TEST(FdLineReaderTest, GivesBackOnlyWipedStorage) {
  corvan_testing::CheckingAllocator checking;
  Pipe pipe;
  // The 200 KiB line forces the buffer past one 64 KiB chunk, so storage is given back while it
  // grows.
  const std::string all = "password one\n" + std::string(200 * 1024, 'w') + "\npassword two\nunfinished";
  std::thread writer = pipe.write_all(all);
  {
    platform::FdLineReader reader(pipe.fds[0]);
    EXPECT_EQ(next(reader), "password one\n");
    EXPECT_EQ(next(reader)->size(), 200 * 1024 + 1);
    EXPECT_EQ(next(reader), "password two\n");
    writer.join();
    EXPECT_EQ(next(reader), "unfinished");
  }
  EXPECT_GT(checking.releases(), 1U) << "the buffer grew";
  EXPECT_EQ(checking.dirty_releases(), 0U);
}

TEST(FdLineReaderTest, AFailedReadIsAnIoError) {
  Pipe pipe;
  platform::FdLineReader reader(pipe.fds[1]);  // the write end cannot be read
  const auto line = reader.read_line();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(line.error().os_code, EBADF);
}

TEST(FdLineWriterTest, WritesWholeLinesAndReportsAClosedPipe) {
  // Without this, the write to a closed pipe would end the test process by SIGPIPE.
  platform::ignore_broken_pipe();
  Pipe pipe;
  platform::FdLineWriter writer(pipe.fds[1]);
  ASSERT_TRUE(writer.write_line("hello\n").has_value());
  char buffer[16] = {};
  ASSERT_EQ(::read(pipe.fds[0], buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "hello\n");

  pipe.close_read();
  const auto result = writer.write_line("anyone?\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, core::ErrorKind::Io);
  EXPECT_EQ(result.error().os_code, EPIPE);
}

}  // namespace
