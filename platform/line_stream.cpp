/*
 * FdLineReader appends chunks read from its descriptor to one buffer and hands out lines from
 * start_ through take, which wipes them where they were; end of input or a failed read sets
 * ended_. FdLineWriter loops until every byte is written.
 */
#include "platform/line_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <csignal>

namespace platform {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

std::string FdLineReader::take(std::size_t size) {
  std::string line(buffer_.view().substr(start_, size));
  wipe(buffer_.data() + start_, size);
  start_ += size;
  if (start_ == buffer_.size()) {
    buffer_.resize(0);
    start_ = 0;
  }
  return line;
}

core::Result<std::optional<std::string>> FdLineReader::read_line() {
  // Bytes before scanned hold no '\n', so each pass searches only the newly read bytes, not the
  // whole long line again.
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t newline = buffer_.view().find('\n', scanned);
    if (newline != std::string_view::npos) return take(newline + 1 - start_);
    scanned = buffer_.size();
    if (ended_) {
      if (start_ == buffer_.size()) return std::nullopt;
      return take(buffer_.size() - start_);
    }
    // Drop what was already returned before growing, so a long session keeps only the current line.
    if (start_ != 0) {
      const std::size_t rest = buffer_.size() - start_;
      std::memmove(buffer_.data(), buffer_.data() + start_, rest);
      buffer_.resize(rest);  // wipes the bytes the move left behind
      scanned -= start_;
      start_ = 0;
    }
    const std::size_t old_size = buffer_.size();
    buffer_.resize(old_size + kReadChunk);
    ssize_t n = 0;
    do {
      n = ::read(fd_, buffer_.data() + old_size, kReadChunk);
    } while (n < 0 && errno == EINTR);
    // A failed read drops the unfinished line and ends the reader, so later calls return nullopt.
    if (n < 0) {
      const int code = errno;
      buffer_.clear();
      start_ = 0;
      ended_ = true;
      return core::fail_os(code);
    }
    // Shrinks to the bytes actually read; 0 means end of input, and the next pass returns the tail
    // or nullopt.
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
