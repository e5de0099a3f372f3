/*
 * Provides helpers for tests that start child processes: a scratch folder, close-on-exec pipes
 * with a reader that drains them, a way to see what a descriptor refers to, and scoped swaps of a
 * standard descriptor and of PATH. Each scoped type records the previous state in its constructor
 * and puts it back in its destructor. Two such objects acting on the same descriptor or variable
 * must therefore be dropped in the reverse order of their making.
 */
#include "platform/test_child_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace platform::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string
  // handed over through data().
  std::string pattern = (std::filesystem::temp_directory_path() / "corvan-platform-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write_file(std::string_view name, std::string_view text, mode_t mode) {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  EXPECT_EQ(::chmod(file.c_str(), mode), 0);
  return file.string();
}

TestPipe make_test_pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return TestPipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried. A 0 (every writer has closed) or an error ends the loop, and
    // an error also fails the test.
    if (n < 0 && errno == EINTR) continue;
    EXPECT_GE(n, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string descriptor_target(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return "(closed)";
  return std::string(buffer, static_cast<std::size_t>(n));
}

// F_DUPFD_CLOEXEC with a minimum of 3 puts the saved copy above 0, 1 and 2 and keeps it out of
// children.
SwappedStream::SwappedStream(int target, int replacement)
    : target_(target), saved_(::fcntl(target, F_DUPFD_CLOEXEC, 3)) {
  // Flushing before dup2 sends output already buffered by stdio to the old target rather than to
  // the replacement.
  std::fflush(nullptr);
  EXPECT_TRUE(saved_.is_open());
  EXPECT_EQ(::dup2(replacement, target), target);
}

SwappedStream::~SwappedStream() {
  std::fflush(nullptr);
  // The original is restored only if the copy was made. dup2 closes the replacement's copy on
  // target_ as it puts the original back.
  if (saved_.is_open()) ::dup2(saved_.get(), target_);
}

ScopedPath::ScopedPath(const std::optional<std::string>& value) {
  // An unset PATH is remembered as nullopt, so the destructor unsets it again instead of leaving
  // an empty value.
  if (const char* old = std::getenv("PATH")) old_ = old;
  if (value) {
    ::setenv("PATH", value->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

ScopedPath::~ScopedPath() {
  if (old_) {
    ::setenv("PATH", old_->c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

}  // namespace platform::testing
