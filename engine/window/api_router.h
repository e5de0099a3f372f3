#pragma once

// The wallet window's JSON API: the body read, the state's lock taken for the whole call, the activity
// noted, and the call dispatched on its method and exact path through one table of routes.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "engine/chain/chain_watch.h"
#include "engine/http/http_request.h"
#include "engine/route_call.h"

namespace engine {

enum class PathMatch : std::uint8_t {
  Exact,   // the rest of the path is the row's path, byte for byte
  Prefix,  // the rest begins with the row's path; what follows is the call's tail
};

// Whether a route's body or answer holds a password, recovery words or a key: such a body is read by
// SecretJson, and it and the answer are wiped once the call is over.
enum class Carries : std::uint8_t { Plain, Secrets };

struct Route {
  std::string_view method;  // "POST" or "GET", exactly
  std::string_view path;    // after the window's prefix, beginning "api/"
  PathMatch match;
  RouteBody body;
  Carries carries = Carries::Plain;
};

// The window's routes, first match wins. A call that no row matches is "not in this build".
[[nodiscard]] std::span<const Route> window_routes();

// Whether the route that `method` and `rest` reach carries secrets (Carries::Secrets): its answer is then
// to be written by append_json and wiped (wipe_json) once written.
[[nodiscard]] bool carries_secrets(std::string_view method, std::string_view rest);

// One API call, in this order: the body parsed as JSON (empty: an empty object; nested at most
// core::kJsonDepth deep; read by SecretJson for a route that carries secrets, and wiped when the call
// ends) or the call ends with its Json error before anything else; the state's lock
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
