/*
 * Fills the span from getrandom, retrying on EINTR and resuming after short reads; any other
 * failure prints a line and exits with status 101.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace platform {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "internal error: the system's random source failed\n");
      std::_Exit(101);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
