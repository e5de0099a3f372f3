#pragma once

// An HTTP/1.1 request as the engine's two listeners read it: one request a connection, a head of at most
// max_head_bytes, a body of exactly its Content-Length and at most max_body_bytes. No keep-alive, no
// chunked bodies, no percent-decoding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace engine {

struct HttpRequest {
  std::string method;  // the request line's first word as sent; empty when the line has none
  std::string path;    // its second word as sent, query string included; "/" when there is none
  // One entry a header line, in arrival order, repeated names kept: the name trimmed and with its ASCII
  // letters lower-cased, the value trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exactly the announced Content-Length in bytes, as sent

  friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

// The request line and the header lines together, each with its '\n', up to and including the line that
// ends the head: a client must not grow the engine's memory by sending a line without end.
inline constexpr std::size_t max_head_bytes = 65536;
// A larger announced body is refused without being read.
inline constexpr std::uint64_t max_body_bytes = 1048576;

// Where a request's bytes come from: the connection in the engine; bytes held in memory in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `buffer.size()` bytes into `buffer`: how many, 0 when the stream has ended. An Io error
  // when the read fails, a receive time-out included.
  [[nodiscard]] virtual core::Result<std::size_t> read_some(std::span<char> buffer) = 0;
};

// How reading a request ended.
enum class RequestEnd : std::uint8_t {
  Complete,      // the whole request was read: it is to be answered
  BodyTooLarge,  // the head announced more than max_body_bytes; the body was not read
  Unanswered,    // the connection is to be closed without an answer (see read_request)
};

struct RequestRead {
  RequestEnd end = RequestEnd::Unanswered;
  HttpRequest request;  // Complete: the request; BodyTooLarge: its head; Unanswered: nothing to use
};

// Reads one request from `source` through a buffer of 8192 bytes.
//   - The request line: a failed read, bytes that are not UTF-8 or a stream that ends before its first
//     byte give Unanswered. Its words are split on Unicode white space.
//   - Header lines follow until a failed read, bytes that are not UTF-8, the end of the stream, or a line
//     that is only white space; each of these ends the head and the request goes on with the headers so
//     far. A line without ':' is skipped. The last Content-Length line gives the body's length: its value
//     as an unsigned decimal with an optional '+', else 0.
//   - A head that grows past max_head_bytes gives Unanswered.
//   - A body that ends early or cannot be read gives Unanswered.
// Bytes after the body are left unread.
[[nodiscard]] RequestRead read_request(ByteSource& source);

}  // namespace engine
