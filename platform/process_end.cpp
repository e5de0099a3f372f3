#include "platform/process_end.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void write_error_text(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void end_process(int status, std::string_view line) noexcept {
  write_error_text(line);
  // _exit, not exit: other threads may hold locks or be half way through a file, and static destructors
  // running under them would meet freed state.
  ::_exit(status);
}

}  // namespace platform
