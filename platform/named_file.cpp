#include "platform/named_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace platform {

core::Result<NamedFile> open_named_file(const std::string& path, std::size_t max_bytes, std::string_view what) {
  // The system would read the path only up to a NUL byte, and so name another file.
  if (path.find('\0') != std::string::npos) return core::fail_os(EINVAL);
  int raw;
  do {
    // Blocking: a FIFO is opened once its writer comes, as the person who named it expects. A terminal
    // named here must not become this process's controlling one.
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return core::fail_os(errno);
  NamedFile file{UniqueFd(raw), 0};
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0) return core::fail_os(errno);
  if (S_ISDIR(info.st_mode)) return core::fail_io(std::string(what) + " is a folder");
  if (S_ISREG(info.st_mode)) {
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
      return fail_over_bound(what, max_bytes);
    }
    file.size = static_cast<std::size_t>(info.st_size);
  }
  return file;
}

core::Result<std::string> read_named_file(const std::string& path, std::size_t max_bytes, std::string_view what) {
  auto file = open_named_file(path, max_bytes, what);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string contents;
  // One byte past a regular file's size, so that its end is found without growing.
  contents.reserve(std::min(file->size, max_bytes) + 1);
  char chunk[16384];
  for (;;) {
    // Never more than one byte past the bound: that byte alone tells a stream that is too long.
    const std::size_t room = max_bytes - std::min(contents.size(), max_bytes);
    const std::size_t ask = room < sizeof chunk ? room + 1 : sizeof chunk;
    const ssize_t n = ::read(file->fd.get(), chunk, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail_os(errno);
    }
    if (n == 0) return contents;
    contents.append(chunk, static_cast<std::size_t>(n));
    if (contents.size() > max_bytes) return fail_over_bound(what, max_bytes);
  }
}

std::unexpected<core::Error> fail_over_bound(std::string_view what, std::size_t max_bytes) {
  return core::fail_io(std::string(what) + " is over " + std::to_string(max_bytes) + " bytes");
}

}  // namespace platform
