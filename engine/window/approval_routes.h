#pragma once

// The window's routes over the approval queue and the state document: GET api/bridge/pending lists the
// waiting website requests, POST api/bridge/decide answers one, GET api/state gives the whole document.
// Each runs under the state's lock that the router holds, and takes the queue's or the signer client's
// lock inside it.

#include "core/error.h"
#include "core/json.h"
#include "engine/route_call.h"

namespace engine {

struct EngineState;

// The waiting requests as serialize_pending writes them.
[[nodiscard]] core::Result<core::JsonValue> pending_route(EngineState& state, const RouteCall& call);
// {"answered": decide_pending(id, yes)}: id a non-negative JSON integer (else Input "missing id"), yes
// only when it is JSON true.
[[nodiscard]] core::Result<core::JsonValue> decide_route(EngineState& state, const RouteCall& call);
// state_document, dated by the window's clock.
[[nodiscard]] core::Result<core::JsonValue> state_route(EngineState& state, const RouteCall& call);

}  // namespace engine
