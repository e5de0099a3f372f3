#pragma once

// What a window API route takes and gives, apart from the table that dispatches to it
// (engine/window/api_router.h): the routes of every role share it without seeing the router.

#include <chrono>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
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

}  // namespace engine
