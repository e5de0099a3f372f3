#pragma once

// One HTTP exchange on an accepted connection: read one request, call the listener's handler, write its
// response, close the connection. Everything particular to a listener lives in its handler.

#include <chrono>
#include <memory>
#include <utility>

#include "engine/http/client_watch.h"
#include "engine/http/http_request.h"
#include "engine/http/http_response.h"
#include "platform/tcp.h"

namespace engine {

// A listener's request handler. One object serves every connection of its listener, shared between the
// listener and the connection threads. Thread-safe: handle() is called from many threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  // The answer to `request`. Every failure is expressed as a response.
  [[nodiscard]] virtual HttpResponse handle(HttpRequest request) const = 0;
  // The answer to `request` from the client that `client` watches; what serve_request calls. A handler
  // that may wait long overrides it to stop waiting for a client that hung up; by default, handle().
  [[nodiscard]] virtual HttpResponse handle_watched(HttpRequest request, const ClientWatch& client) const {
    (void)client;
    return handle(std::move(request));
  }
};

// How long a client has to send its whole request, head and body, and then to take the whole response.
// Each limit is for the whole of its part, not for one read or write: a client that sends or reads a byte
// now and then holds its connection's thread no longer than a silent one.
inline constexpr std::chrono::milliseconds exchange_time_limit{10000};

// One exchange on `connection`, which is closed at the end; nothing is returned. The request is read
// with read_request through a second handle on the connection, all of it within `time_limit`; once that
// has passed every read fails, as if the client had gone silent. A complete request is answered with the
// handler's response (handle_watched, with a watch on the connection); an announced body over
// max_body_bytes with 400 {"error":"body too large"}, without the handler; in every other case (no
// request line, a head over max_head_bytes, a cut body, no second handle, a handler that saw its client
// hang up) the connection is closed without an answer. The response is written within `time_limit` from
// the end of the handler; a failed or late write is dropped. The handler's own time is not limited here.
// REQUIRES: `time_limit` is positive.
void serve_request(platform::TcpSocket connection, const Handler& handler,
                   std::chrono::milliseconds time_limit = exchange_time_limit);

// The body of every connection thread: serve_request with `handler`, then the thread's share of the
// handler released.
void serve_ui_connection(platform::TcpSocket connection, std::shared_ptr<const Handler> handler,
                         std::chrono::milliseconds time_limit = exchange_time_limit);

}  // namespace engine
