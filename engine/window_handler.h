#pragma once

// The wallet window's request handler: the path prefix "/t/<token>/" and a handle of the shared state,
// made once at start-up and shared by every window connection.

#include <memory>
#include <string>

#include "engine/engine_state.h"

namespace engine {

struct WindowHandler {
  std::string prefix;                  // "/t/<token>/"
  std::shared_ptr<SharedState> state;  // this handler's own handle
};

}  // namespace engine
