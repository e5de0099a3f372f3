#include "engine/http_server.h"

#include <utility>

namespace engine {

namespace {

class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(platform::TcpSocket& socket) : socket_(socket) {}
  [[nodiscard]] core::Result<std::size_t> read_some(std::span<char> buffer) override {
    return socket_.receive(buffer);
  }

 private:
  platform::TcpSocket& socket_;
};

HttpResponse body_too_large() {
  core::JsonValue body = core::JsonValue::object();
  body.set("error", core::JsonValue::string("body too large"));
  return json_response(400, body);
}

}  // namespace

void serve_request(platform::TcpSocket connection, const Handler& handler, std::chrono::milliseconds receive_timeout) {
  // Without the time-out the reads only wait longer; the exchange itself still works.
  (void)connection.set_receive_timeout(receive_timeout);
  auto reading = connection.duplicate();
  if (!reading) return;
  SocketSource source(*reading);
  RequestRead read = read_request(source);
  // A client that stopped listening has nobody to tell: write failures end the exchange silently.
  switch (read.end) {
    case RequestEnd::Complete:
      (void)write_response(connection, handler.handle(std::move(read.request)));
      break;
    case RequestEnd::BodyTooLarge:
      (void)write_response(connection, body_too_large());
      break;
    case RequestEnd::Unanswered:
      break;
  }
}

void serve_ui_connection(platform::TcpSocket connection, std::shared_ptr<const Handler> handler,
                         std::chrono::milliseconds receive_timeout) {
  serve_request(std::move(connection), *handler, receive_timeout);
  handler.reset();
}

}  // namespace engine
