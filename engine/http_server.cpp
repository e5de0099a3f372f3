#include "engine/http_server.h"

namespace engine {

void serve_ui_connection(platform::TcpSocket connection, std::shared_ptr<const WindowHandler> handler) {
  // Both are dropped here: the connection closes without an answer.
  (void)connection;
  handler.reset();
}

}  // namespace engine
