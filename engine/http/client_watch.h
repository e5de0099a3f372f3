#pragma once

// Whether the client of a request is still connected, for a handler that may wait long before it
// answers (a website's ask waiting for the person): it looks now and then, and stops waiting for a client
// that hung up, which no answer could reach any more.

#include <memory>

#include "platform/tcp.h"

namespace engine {

// Copies share one connection and one record of a hang-up seen. One thread at a time (the handler's).
class ClientWatch {
 public:
  // A watch on no connection, whose client never hangs up: a request made in memory.
  ClientWatch() = default;
  // A watch on `connection`, a handle of the request's connection that nothing reads any more.
  explicit ClientWatch(platform::TcpSocket connection);

  // Whether the client has hung up, looked at now without waiting: it closed the connection or ended its
  // sending (platform::TcpSocket::peer_hung_up), or the connection failed. Once true, stays true.
  [[nodiscard]] bool hung_up() const;

  // Whether hung_up() has given true, on this watch or a copy: someone saw the client leave. Asks nothing
  // of the system.
  [[nodiscard]] bool seen_leaving() const { return watched_ != nullptr && watched_->left; }

 private:
  struct Watched {
    platform::TcpSocket connection;
    bool left = false;
  };
  // Shared by the copies a handler passes down to where it waits; none without a connection.
  std::shared_ptr<Watched> watched_;
};

}  // namespace engine
