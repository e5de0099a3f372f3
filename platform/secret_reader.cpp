#include "platform/secret_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr std::size_t kFirstCapacity = 64;

// Reads into the buffer's own storage, so the bytes are never staged anywhere else; growth wipes the
// storage it leaves. One byte past `max_bytes` is read at most, to tell a stream that is too long.
core::Result<SecureBuffer> read_to_end(int fd, std::size_t expected_size, std::size_t max_bytes,
                                       std::string_view what) {
  SecureBuffer text;
  // One byte over the size seen, so that a file read whole finds its end without growing the buffer.
  text.reserve(std::min(std::max(kFirstCapacity, expected_size + 1), max_bytes + 1));
  for (;;) {
    if (text.size() > max_bytes) {
      return core::fail_io(std::string(what) + " is over " + std::to_string(max_bytes) + " bytes");
    }
    if (text.size() == text.capacity()) text.reserve(std::min(text.capacity() * 2, max_bytes + 1));
    const std::size_t used = text.size();
    const std::size_t room = text.capacity() - used;
    text.resize(used + room);
    const ssize_t n = ::read(fd, text.data() + used, room);
    const int error = errno;
    text.resize(used + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) return text;
    if (n < 0 && error != EINTR) return core::fail_os(error);
  }
}

}  // namespace

core::Result<SecureBuffer> read_secret_file(const std::string& path, std::size_t max_bytes, std::string_view what) {
  // The system would read the path only up to a NUL byte, and so name another file.
  if (path.find('\0') != std::string::npos) return core::fail_os(EINVAL);
  int raw;
  do {
    // Without blocking: opening a FIFO for reading would wait for a writer that may never come.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return core::fail_os(errno);
  const UniqueFd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail_os(errno);
  if (!S_ISREG(info.st_mode)) return core::fail_io(std::string(what) + " is not a regular file");
  return read_to_end(fd.get(), static_cast<std::size_t>(info.st_size), max_bytes, what);
}

core::Result<SecureBuffer> read_secret_stream(int fd, std::size_t max_bytes, std::string_view what) {
  return read_to_end(fd, 0, max_bytes, what);
}

}  // namespace platform
