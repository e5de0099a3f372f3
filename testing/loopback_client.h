#pragma once

// A raw TCP client on 127.0.0.1 for the tests of the engine's listeners: the bytes it sends and receives
// are exactly the test's, so malformed, cut and abandoned requests can be made.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/unique_fd.h"

namespace corvan_testing {

// One connection. Move-only; one thread only.
class LoopbackClient {
 public:
  // Connected to 127.0.0.1:`port`. An Io error when the connection cannot be made.
  [[nodiscard]] static core::Result<LoopbackClient> connect(std::uint16_t port);

  // Sends all of `bytes`; false when the connection refused them (the other side closed, for example).
  [[nodiscard]] bool send(std::string_view bytes);
  // Tells the other side that nothing more comes: its next read gives the end of the stream.
  void finish_sending();
  // Everything received until the other side closes. A reset or a failed read also ends it; what came
  // before is kept.
  [[nodiscard]] std::string read_all();
  // Whether bytes, or the other side's close, wait to be read now (without waiting).
  [[nodiscard]] bool readable() const;
  // Closes the connection with a reset instead of an orderly close.
  void reset();
  // Closes the connection in order.
  void close() { fd_.reset(); }

 private:
  explicit LoopbackClient(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

// An answer's status, Content-Type and body.
struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  friend bool operator==(const HttpAnswer&, const HttpAnswer&) = default;
};

// One request on a connection of its own: `method` and `path` on the request line, `body` with its
// Content-Length; the answer read until the engine closes. An Io error when no connection can be made
// or the answer is not a complete HTTP answer (its Content-Length bytes after the head).
[[nodiscard]] core::Result<HttpAnswer> http_call(std::uint16_t port, std::string_view method, std::string_view path,
                                                 std::string_view body = {});

// The exact bytes of an answer as the engine writes it without a CORS origin: head, empty line, body.
[[nodiscard]] std::string http_answer(int status, std::string_view reason, std::string_view content_type,
                                      std::string_view body);

}  // namespace corvan_testing
