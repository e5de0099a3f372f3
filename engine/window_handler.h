#pragma once

// The wallet window's request handler: the path prefix "/t/<token>/" and a handle of the shared state,
// made once at start-up and shared by every window connection.
//
// For now it serves neither the window's files nor its API: a path without the prefix gets
// 403 {"error":"no token"}, one under the prefix's "api/" 400 {"error":"not in this build"}, any other
// 404 {"error":"not found"}. The query string is not part of the path.

#include <memory>
#include <string>
#include <utility>

#include "engine/engine_state.h"
#include "engine/http_server.h"

namespace engine {

// Thread-safe.
class WindowHandler final : public Handler {
 public:
  WindowHandler(std::string prefix, std::shared_ptr<SharedState> state)
      : prefix_(std::move(prefix)), state_(std::move(state)) {}

  [[nodiscard]] HttpResponse handle(HttpRequest request) const override;

  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  [[nodiscard]] const std::shared_ptr<SharedState>& state() const { return state_; }

 private:
  std::string prefix_;                  // "/t/<token>/"
  std::shared_ptr<SharedState> state_;  // this handler's own handle
};

}  // namespace engine
