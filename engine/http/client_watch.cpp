#include "engine/http/client_watch.h"

#include <utility>

namespace engine {

ClientWatch::ClientWatch(platform::TcpSocket connection)
    : watched_(std::make_shared<Watched>(Watched{.connection = std::move(connection), .left = false})) {}

bool ClientWatch::hung_up() const {
  if (watched_ == nullptr) return false;
  // Latched: a client that left does not come back, and the exchange must not answer it after all.
  if (!watched_->left) watched_->left = watched_->connection.peer_hung_up();
  return watched_->left;
}

}  // namespace engine
