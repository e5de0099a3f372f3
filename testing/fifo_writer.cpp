#include "testing/fifo_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/unique_fd.h"

namespace corvan_testing {

FifoWriter::FifoWriter(std::string path, std::string bytes) : path_(std::move(path)) {
  ::signal(SIGPIPE, SIG_IGN);
  if (::mkfifo(path_.c_str(), 0600) != 0) {
    std::fprintf(stderr, "cannot make the FIFO %s: %s\n", path_.c_str(), std::strerror(errno));
    std::abort();
  }
  writer_ = std::thread([path = path_, bytes = std::move(bytes)] {
    int raw;
    do {
      raw = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    const platform::UniqueFd fd(raw);
    for (std::size_t done = 0; fd.is_open() && done < bytes.size();) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader left: what it read is its own affair
      done += static_cast<std::size_t>(n);
    }
  });
}

FifoWriter::~FifoWriter() {
  if (!writer_.joinable()) return;
  // A reader of our own lets a writer that still waits for one go on; it writes into the FIFO's buffer
  // (or fails once this end is closed) and ends.
  const platform::UniqueFd release(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer_.join();
}

}  // namespace corvan_testing
