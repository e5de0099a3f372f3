#pragma once

// One HTTP exchange on an accepted connection, run by each connection thread.
//
// For now a connection is closed at once, without an answer.

#include <memory>

#include "engine/window_handler.h"
#include "platform/tcp.h"

namespace engine {

// Serves one window connection with `handler`, then closes it and releases the thread's share of the
// handler.
void serve_ui_connection(platform::TcpSocket connection, std::shared_ptr<const WindowHandler> handler);

}  // namespace engine
