#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine::testing {

// A raw HTTP client on 127.0.0.1: the bytes it sends and receives are exactly the test's. One thread only.
class RawClient {
 public:
  // Connects to 127.0.0.1:`port`; a test failure when it cannot.
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // Sends all of `bytes`; false when the connection refused them (the other side closed, for example).
  [[nodiscard]] bool send(std::string_view bytes);
  // Tells the other side that nothing more comes (its next read gives the end of the stream).
  void finish_sending();
  // Everything received until the other side closes. A reset also ends it (what came before is kept).
  [[nodiscard]] std::string read_all();
  // Whether bytes, or the other side's close, wait to be read now.
  [[nodiscard]] bool readable();
  // Closes the connection with a reset instead of an orderly close.
  void reset();
  // Closes the connection in order.
  void close();

 private:
  int fd_ = -1;
};

// The exact bytes of a response as the engine writes it, without CORS.
[[nodiscard]] std::string response_bytes(int status, std::string_view reason, std::string_view content_type,
                                         std::string_view body);

}  // namespace engine::testing
