#include "platform/named_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/secret_reader.h"
#include "platform/unique_fd.h"
#include "testing/fifo_writer.h"
#include "testing/files.h"
#include "testing/temp_folder.h"

namespace platform {
namespace {

constexpr std::size_t kBound = 100;

// A pipe that already holds `bytes`, its writing end closed unless `keep_writing`; named as a process
// substitution names it.
struct FilledPipe {
  UniqueFd read_end;
  UniqueFd write_end;
  [[nodiscard]] std::string path() const { return "/dev/fd/" + std::to_string(read_end.get()); }
  // What is still in the pipe.
  [[nodiscard]] std::size_t left() const {
    char buffer[4096];
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
    return total;
  }
};

std::unique_ptr<FilledPipe> pipe_holding(const std::string& bytes) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  auto pipe = std::make_unique<FilledPipe>(FilledPipe{UniqueFd(fds[0]), UniqueFd(fds[1])});
  if (::write(pipe->write_end.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return nullptr;
  pipe->write_end.reset();
  return pipe;
}

// The two readers of named files: plain and into a wiping buffer. They take the same files and fail alike.
using Reader = std::function<core::Result<std::string>(const std::string&)>;
core::Result<std::string> read_plain(const std::string& path) { return read_named_file(path, kBound, "the file"); }
core::Result<std::string> read_secret(const std::string& path) {
  auto read = read_secret_file(path, kBound, "the file");
  if (!read) return std::unexpected(std::move(read.error()));
  return std::string(read->view());
}

// Every kind of file a person may name: what the command line gets from a file, a process substitution,
// a password manager's FIFO, /dev/stdin or /dev/null is read to its end; only a folder is refused; and a
// source longer than the bound, endless ones included, is refused after at most one byte past the bound.
TEST(NamedFileTest, EveryKindOfFileIsReadToItsEndWithinTheBound) {
  for (const auto& [name, reader] : {std::pair<std::string, Reader>{"read_named_file", read_plain},
                                     std::pair<std::string, Reader>{"read_secret_file", read_secret}}) {
    SCOPED_TRACE(name);
    const corvan_testing::TempFolder folder;
    const std::string exact(kBound, 'x');
    const std::string regular = folder.file("regular");
    ASSERT_TRUE(corvan_testing::write_file(regular, "a good password\n").has_value());
    const std::string full = folder.file("full");
    ASSERT_TRUE(corvan_testing::write_file(full, exact).has_value());
    const std::string longer = folder.file("longer");
    ASSERT_TRUE(corvan_testing::write_file(longer, exact + "y").has_value());
    const auto piped = pipe_holding("from a pipe\n");
    const auto piped_full = pipe_holding(exact);
    const auto piped_long = pipe_holding(std::string(1000, 'z'));
    ASSERT_TRUE(piped && piped_full && piped_long);
    const corvan_testing::FifoWriter fifo(folder.file("fifo"), "from a FIFO\n");

    struct Case {
      std::string why;
      std::string path;
      std::optional<std::string> contents;  // else the error
      std::string error;
    };
    const Case cases[] = {
        {"a regular file", regular, "a good password\n", ""},
        {"a regular file at the bound", full, exact, ""},
        {"a regular file past the bound", longer, std::nullopt, "the file is over 100 bytes"},
        {"a pipe as /dev/fd/N", piped->path(), "from a pipe\n", ""},
        {"a pipe at the bound", piped_full->path(), exact, ""},
        {"a pipe past the bound", piped_long->path(), std::nullopt, "the file is over 100 bytes"},
        {"a FIFO, its writer waited for", fifo.path(), "from a FIFO\n", ""},
        {"/dev/null", "/dev/null", "", ""},
        {"/dev/zero", "/dev/zero", std::nullopt, "the file is over 100 bytes"},
        {"a folder", folder.path().string(), std::nullopt, "the file is a folder"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      const auto read = reader(c.path);
      if (c.contents) {
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, *c.contents);
        continue;
      }
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind, core::ErrorKind::Io);
      EXPECT_EQ(read.error().message, c.error);
    }
    // Of the pipe's 1000 bytes, only the bound and one more were taken.
    EXPECT_EQ(piped_long->left(), 1000 - kBound - 1);
  }
}

TEST(NamedFileTest, AFileThatCannotBeOpenedIsAnIoErrorWithTheSystemsNumber) {
  const corvan_testing::TempFolder folder;
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {folder.file("missing"), ENOENT},
      {folder.path().string() + std::string("/\0file", 6), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto read = read_named_file(c.path, kBound, "the file");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, core::ErrorKind::Io);
    EXPECT_EQ(read.error().os_code, c.code);
  }
}

}  // namespace
}  // namespace platform
