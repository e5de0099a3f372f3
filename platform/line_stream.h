#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/secure_buffer.h"

namespace platform {

// A source of '\n'-framed lines, read as a byte stream. One thread only.
class LineReader {
 public:
  virtual ~LineReader() = default;
  // The bytes up to and including the next '\n', or up to the end of the input when the last line has
  // no '\n'. std::nullopt when the input has ended and no byte was left. The bytes are returned as read:
  // no check of their encoding, no limit on their length. An Io error when a read fails (bytes of that
  // line read before the failure are dropped).
  [[nodiscard]] virtual core::Result<std::optional<std::string>> read_line() = 0;
};

// A sink of whole lines. One thread only.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  // Writes `line` (which carries its own '\n') completely and flushes it to the underlying file, so that
  // a reader on the other end of a pipe sees the whole line before this returns. An Io error when the
  // write fails (a closed pipe included, once ignore_broken_pipe() has been called).
  [[nodiscard]] virtual core::Result<void> write_line(std::string_view line) = 0;
};

// Reads lines from a file descriptor through a buffer of its own. Does not own the descriptor. A line may
// carry a secret (a password on its way to the signer, recovery words on their way back): the buffer
// keeps no byte of a line once it is returned, and is wiped whenever it moves or goes.
class FdLineReader final : public LineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override;

 private:
  // The `size` bytes from start_ on as a line, wiped where they were.
  [[nodiscard]] std::string take(std::size_t size);

  int fd_;
  SecureBuffer buffer_;    // bytes read; those not yet returned from start_ on, zeros before it
  std::size_t start_ = 0;
  bool ended_ = false;
};

// Writes lines to a file descriptor with no buffering of its own: each line is complete on the descriptor
// when write_line returns. Does not own the descriptor.
class FdLineWriter final : public LineWriter {
 public:
  explicit FdLineWriter(int fd) : fd_(fd) {}
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override;

 private:
  int fd_;
};

// Makes a write to a pipe whose reader has gone fail with an Io error (EPIPE) instead of ending the
// process by a signal. Process-wide; call it once at the start of a program that writes to pipes.
void ignore_broken_pipe();

}  // namespace platform
