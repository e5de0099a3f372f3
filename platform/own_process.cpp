#include "platform/own_process.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

core::Result<std::string> own_executable_path() {
  // readlink does not say whether it cut the path short: grow until the answer leaves room to spare.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return core::fail_os(errno);
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

int own_process_id() { return static_cast<int>(::getpid()); }

}  // namespace platform
