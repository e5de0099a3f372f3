#pragma once

// The wallet window's request handler: the path prefix "/t/<token>/", a handle of the shared state and
// the window's context, made once at start-up and shared by every window connection.
//
// The query string is cut off first. A path without the prefix (the prefix without its last '/'
// included) gets 403 {"error":"no token"}. A rest that begins "api/" is an API call (api_route): its
// answer is 200 with the value's compact JSON, its failure 400 {"error": error_text as escape_shown writes
// it} (a failure may carry a node's or a contract's text; routes leave their errors raw, since this is the
// one place where each reaches the window). Anything else is a file of the --ui folder, whatever the
// method (static_file); a poisoned state lock then gives 404. The token is the only guard: no header is
// read and no answer carries a CORS origin.

#include <memory>
#include <string>
#include <utility>

#include "engine/engine_state.h"
#include "engine/http/http_server.h"
#include "engine/window/api_router.h"

namespace engine {

// Thread-safe.
class WindowHandler final : public Handler {
 public:
  // Takes the state's lock once, to find the signer client that api/lock reaches without it.
  WindowHandler(std::string prefix, std::shared_ptr<SharedState> state, WindowContext context);

  [[nodiscard]] HttpResponse handle(HttpRequest request) const override;

  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  [[nodiscard]] const std::shared_ptr<SharedState>& state() const { return state_; }

 private:
  [[nodiscard]] HttpResponse serve_file(std::string_view name) const;

  std::string prefix_;                  // "/t/<token>/"
  std::shared_ptr<SharedState> state_;  // this handler's own handle
  WindowContext context_;
};

}  // namespace engine
