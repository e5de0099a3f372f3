#pragma once

// The wallet window's JSON API: the body read, the state's lock taken for the whole call, the activity
// noted, and the call dispatched on its method and exact path through one table of routes.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "engine/chain_watch.h"
#include "engine/http_request.h"
#include "platform/clock.h"

namespace engine {

struct EngineState;
class SignerClient;

// What the window's routes use besides the state, fixed at start-up. The clock must outlive every
// handler that holds this.
struct WindowContext {
  const platform::Clock& clock;                   // marks the last activity
  std::chrono::milliseconds quit_delay{200};      // from api/quit to the end of the process
  // The state's signer client, for api/lock while another call holds the state's lock; it lives as long
  // as the state. Null: api/lock waits for the state's lock like every other call.
  SignerClient* signer = nullptr;
};

// One API call as a route sees it.
struct RouteCall {
  const core::JsonValue& body;   // the request's body; an empty object when the body was empty
  std::string_view tail;         // a prefix row's rest of the path after its own path; else empty
  const WindowContext& window;
};

// A route's body: its answer (sent with status 200) or its failure (status 400 with its error_text).
// Runs with the state's lock held, its signer and node requests included.
using RouteBody = core::Result<core::JsonValue> (*)(EngineState& state, const RouteCall& call);

enum class PathMatch : std::uint8_t {
  Exact,   // the rest of the path is the row's path, byte for byte
  Prefix,  // the rest begins with the row's path; what follows is the call's tail
};

struct Route {
  std::string_view method;  // "POST" or "GET", exactly
  std::string_view path;    // after the window's prefix, beginning "api/"
  PathMatch match;
  RouteBody body;
};

// The window's routes, first match wins. A call that no row matches is "not in this build".
[[nodiscard]] std::span<const Route> window_routes();

// One API call, in this order: the body parsed as JSON (empty: an empty object; nested at most
// core::kJsonDepth deep) or the call ends with its Json error before anything else; the state's lock
// taken (poisoned: Refused "engine lock") and the state brought in line with the signer
// (catch_up_with_signer); for a POST route, the state's last_activity set to the clock's now (reading
// calls are the window's polling, not the person, and keep no wallet unlocked); the route that matches
// `request.method` and `rest` run, or the Input error "not in this build". `rest` is the path after the
// window's prefix, without its query string.
//
// api/lock never waits for the state's lock, which a call of the person's may hold while it waits for a
// slow node: when another thread holds it, the signer is locked through `window.signer` alone and its
// answer returned; the quotes and the stored status follow at the state's next holder.
[[nodiscard]] core::Result<core::JsonValue> api_route(SharedState& state, const HttpRequest& request,
                                                      std::string_view rest, const WindowContext& window);

}  // namespace engine
