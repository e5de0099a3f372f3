#include "platform/line_stream.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

core::Result<std::optional<std::string>> FdLineReader::read_line() {
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', scanned);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(start_, newline + 1 - start_);
      start_ = newline + 1;
      return line;
    }
    scanned = buffer_.size();
    if (ended_) {
      if (start_ == buffer_.size()) return std::nullopt;
      std::string line = buffer_.substr(start_);
      buffer_.clear();
      start_ = 0;
      return line;
    }
    // Drop what was already returned before growing, so a long session keeps only the current line.
    if (start_ != 0) {
      buffer_.erase(0, start_);
      scanned -= start_;
      start_ = 0;
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadChunk);
    ssize_t n = 0;
    do {
      n = ::read(fd_, buffer_.data() + old_size, kReadChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int code = errno;
      buffer_.clear();
      ended_ = true;
      return core::fail_os(code);
    }
    buffer_.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) ended_ = true;
  }
}

core::Result<void> FdLineWriter::write_line(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail_os(errno);
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
