#include "engine/http/http_server.h"

#include <optional>
#include <utility>

#include "platform/secure_buffer.h"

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

void serve_request(platform::TcpSocket connection, const Handler& handler, std::chrono::milliseconds time_limit) {
  auto reading = connection.duplicate();
  if (!reading) return;
  reading->set_deadline(std::chrono::steady_clock::now() + time_limit);
  SocketSource source(*reading);
  RequestRead read = read_request(source);
  std::optional<HttpResponse> response;
  switch (read.end) {
    case RequestEnd::Complete: {
      // The reading handle has done its work: it now tells the handler whether the client is still there.
      const ClientWatch client(std::move(*reading));
      response = handler.handle_watched(std::move(read.request), client);
      if (client.seen_leaving()) return;
      break;
    }
    case RequestEnd::BodyTooLarge: response = body_too_large(); break;
    case RequestEnd::Unanswered: return;
  }
  // A client that stopped listening, or takes too long to, has nobody to tell: write failures end the
  // exchange silently.
  connection.set_deadline(std::chrono::steady_clock::now() + time_limit);
  (void)write_response(connection, *response);
  // An answer may carry recovery words or a key (the window's reveal): none stays behind in memory.
  platform::wipe_string(response->body);
}

void serve_ui_connection(platform::TcpSocket connection, std::shared_ptr<const Handler> handler,
                         std::chrono::milliseconds time_limit) {
  serve_request(std::move(connection), *handler, time_limit);
  handler.reset();
}

}  // namespace engine
