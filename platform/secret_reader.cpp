#include "platform/secret_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr std::size_t kFirstCapacity = 64;

// Reads into the buffer's own storage, so the bytes are never staged anywhere else; growth wipes the
// storage it leaves.
core::Result<SecureBuffer> read_to_end(int fd, std::size_t expected_size) {
  SecureBuffer text;
  // One byte over the size seen, so that a file read whole finds its end without growing the buffer.
  text.reserve(std::max(kFirstCapacity, expected_size + 1));
  for (;;) {
    if (text.size() == text.capacity()) text.reserve(text.capacity() * 2);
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

core::Result<SecureBuffer> read_secret_file(const std::string& path) {
  // The system would read the path only up to a NUL byte, and so name another file.
  if (path.find('\0') != std::string::npos) return core::fail_os(EINVAL);
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return core::fail_os(errno);
  const UniqueFd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return core::fail_os(errno);
  const std::size_t size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  return read_to_end(fd.get(), size);
}

core::Result<SecureBuffer> read_secret_stream(int fd) { return read_to_end(fd, 0); }

}  // namespace platform
