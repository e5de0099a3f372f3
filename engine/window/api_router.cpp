/*
 * Dispatches the window's JSON API through one fixed table. api_route parses the body, through
 * SecretJson for rows that carry secrets, then takes the shared state's lock. run_route then
 * brings the state in line with the signer, notes activity for POST rows and calls the row's
 * function with any prefix tail. find_route is the single lookup, also used by carries_secrets so
 * callers can decide how to write and wipe an answer. POST api/lock alone may bypass a busy state
 * lock.
 */
#include "engine/window/api_router.h"

#include <array>

#include "engine/chain/draw_view.h"
#include "engine/chain/tx_status.h"
#include "engine/engine_state.h"
#include "engine/http/secret_json.h"
#include "engine/sending/quotes.h"
#include "engine/sending/registry_actions.h"
#include "engine/sending/sending.h"
#include "engine/signer_client.h"
#include "engine/window/approval_routes.h"
#include "engine/window/lifecycle_routes.h"
#include "engine/window/settings_routes.h"

namespace engine {

namespace {

// Rows of routes built elsewhere join this table; a call that matches no row is "not in this build".
constexpr std::array kRoutes = {
    Route{"POST", "api/lock", PathMatch::Exact, lock_route},
    Route{"POST", "api/quit", PathMatch::Exact, quit_route},
    Route{"POST", "api/create", PathMatch::Exact, create_route, Carries::Secrets},
    Route{"POST", "api/import", PathMatch::Exact, import_route, Carries::Secrets},
    Route{"POST", "api/unlock", PathMatch::Exact, unlock_route, Carries::Secrets},
    Route{"POST", "api/reveal", PathMatch::Exact, reveal_route, Carries::Secrets},
    Route{"POST", "api/remove", PathMatch::Exact, remove_route, Carries::Secrets},
    Route{"POST", "api/settings", PathMatch::Exact, change_settings_route},
    Route{"POST", "api/activity", PathMatch::Exact, activity_route},
    Route{"POST", "api/backed-up", PathMatch::Exact, backed_up_route},
    Route{"POST", "api/bridge/on", PathMatch::Exact, bridge_on_route},
    Route{"POST", "api/create/confirm", PathMatch::Exact, confirm_route, Carries::Secrets},
    Route{"POST", "api/receipts/verify", PathMatch::Exact, verify_receipts_route},
    Route{"POST", "api/bridge/sites/remove", PathMatch::Exact, remove_sites_route},
    Route{"GET", "api/settings", PathMatch::Exact, settings_route},
    Route{"GET", "api/tx/", PathMatch::Prefix, tx_status_route},
    Route{"GET", "api/state", PathMatch::Exact, state_route},
    Route{"GET", "api/bridge/pending", PathMatch::Exact, pending_route},
    Route{"POST", "api/bridge/decide", PathMatch::Exact, decide_route},
    Route{"POST", "api/send/quote", PathMatch::Exact, quote_route},
    Route{"POST", "api/send", PathMatch::Exact, send_route},
    Route{"POST", "api/envelope/export", PathMatch::Exact, export_envelope_route},
    Route{"POST", "api/envelope/import", PathMatch::Exact, import_envelope_route},
    Route{"POST", "api/authority/draw", PathMatch::Exact, draw_route},
    Route{"POST", "api/authority/quote", PathMatch::Exact, registry_quote_route},
};

// Linear search; the first row whose method matches exactly and whose path fits wins. POST and GET
// of "api/settings" reach different rows only through the method check. An Exact row needs
// byte-equal text; a Prefix row needs rest to begin with its path.
const Route* find_route(std::string_view method, std::string_view rest) {
  for (const Route& route : kRoutes) {
    if (route.method != method) continue;
    if (route.match == PathMatch::Exact ? rest == route.path : rest.starts_with(route.path)) return &route;
  }
  return nullptr;
}

}  // namespace

// A span over the static array, valid for the whole program.
std::span<const Route> window_routes() { return kRoutes; }

bool carries_secrets(std::string_view method, std::string_view rest) {
  const Route* route = find_route(method, rest);
  // An unmatched path gives false, so its answer is treated as plain.
  return route != nullptr && route->carries == Carries::Secrets;
}

namespace {

core::Result<core::JsonValue> run_route(std::expected<SharedState::Guard, platform::Poisoned> held,
                                        const Route* route, const core::JsonValue& body, std::string_view rest,
                                        const WindowContext& window) {
  // With a poisoned lock the route never runs, and neither catch-up nor activity happens.
  if (!held) return core::fail(core::ErrorKind::Refused, "engine lock");
  EngineState& engine = **held;
  // This runs before the null-route check, so even a call that matches no row brings the state in
  // line with the signer.
  catch_up_with_signer(engine);
  // Only what the person does keeps the idle lock away, failing calls included; a window that polls
  // does not.
  if (route != nullptr && route->method == "POST") engine.last_activity = window.clock.monotonic_ms();
  if (route == nullptr) return core::fail(core::ErrorKind::Input, "not in this build");
  // For rest "api/tx/abc" and the prefix row "api/tx/" (7 bytes), the tail is "abc". Exact rows
  // get an empty tail.
  const std::string_view tail = route->match == PathMatch::Prefix ? rest.substr(route->path.size()) : "";
  return route->body(engine, RouteCall{body, tail, window});
}

}  // namespace

core::Result<core::JsonValue> api_route(SharedState& state, const HttpRequest& request, std::string_view rest,
                                        const WindowContext& window) {
  const Route* route = find_route(request.method, rest);
  // A secret-carrying body is parsed before any lock is taken, so a malformed body ends the call
  // without touching state. An empty body is read as "{}".
  if (route != nullptr && route->carries == Carries::Secrets) {
    auto secret = SecretJson::parse(request.body.empty() ? std::string_view("{}") : std::string_view(request.body),
                                    core::kJsonDepth);
    if (!secret) return std::unexpected(std::move(secret.error()));
    // The parsed SecretJson is a local that stays alive until run_route returns, so the route
    // reads a value that exists for the whole call.
    return run_route(state.lock(), route, secret->value(), rest, window);
  }
  core::JsonValue body = core::JsonValue::object();
  // An empty body becomes an empty object; any other body must parse as JSON nested at most
  // kJsonDepth deep.
  if (!request.body.empty()) {
    auto parsed = core::parse_json(request.body, core::kJsonDepth);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    body = std::move(*parsed);
  }
  // The lock row is recognised by comparing function pointers. Without a signer handle in the
  // window context, api/lock waits for the state's lock like any other route.
  if (route != nullptr && route->body == lock_route && window.signer != nullptr) {
    auto tried = state.try_lock();
    // The holder may wait for the node for as long as its time-outs allow: the person can lock all the same.
    if (!tried) return lock_signer(*window.signer);
    // With the guard in hand, the call continues exactly as any other route would.
    return run_route(std::move(*tried), route, body, rest, window);
  }
  return run_route(state.lock(), route, body, rest, window);
}

}  // namespace engine
