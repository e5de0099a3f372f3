#include "platform/secret_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/named_file.h"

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
    if (text.size() > max_bytes) return fail_over_bound(what, max_bytes);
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
  auto file = open_named_file(path, max_bytes, what);
  if (!file) return std::unexpected(std::move(file.error()));
  return read_to_end(file->fd.get(), file->size, max_bytes, what);
}

core::Result<SecureBuffer> read_secret_stream(int fd, std::size_t max_bytes, std::string_view what) {
  return read_to_end(fd, 0, max_bytes, what);
}

}  // namespace platform
