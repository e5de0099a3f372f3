/*
 * Descriptor helpers for tests. make_pipe and read_to_end give a test a pipe and drain it, and
 * descriptor_target reads the /proc/self/fd link. SwappedStream::swap keeps a close-on-exec copy
 * of the original above 2 and then dup2s the replacement over target; the destructor dup2s the
 * copy back, and a moved-from object does nothing.
 */
#include "testing/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace corvan_testing {

core::Result<Pipe> make_pipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::fail_os(errno);
  return Pipe{platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

core::Result<std::string> read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; a read of 0 means every writer has closed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail_os(errno);
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string descriptor_target(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[4096];
  // readlink adds no terminating NUL, so n gives the length; a target longer than 4096 bytes comes
  // back cut short.
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return "(closed)";
  return std::string(buffer, static_cast<std::size_t>(n));
}

core::Result<SwappedStream> SwappedStream::swap(int target, int replacement) {
  // Every C stream is flushed so that output buffered for the old descriptor lands there before
  // the swap.
  std::fflush(nullptr);
  // Takes the lowest free descriptor at or above 3, so the saved copy never takes a standard
  // stream's number.
  platform::UniqueFd saved(::fcntl(target, F_DUPFD_CLOEXEC, 3));
  if (!saved.is_open()) return core::fail_os(errno);
  if (::dup2(replacement, target) != target) return core::fail_os(errno);
  return SwappedStream(target, std::move(saved));
}

SwappedStream::SwappedStream(SwappedStream&& other) noexcept
    : target_(other.target_), saved_(std::move(other.saved_)) {}

SwappedStream::~SwappedStream() {
  if (!saved_.is_open()) return;
  std::fflush(nullptr);
  ::dup2(saved_.get(), target_);
}

}  // namespace corvan_testing
