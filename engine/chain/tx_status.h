#pragma once

// Where a sent transaction stands and whether it can be considered settled under the wallet's policy:
// the answer of the window's GET api/tx/{hash}.

#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "engine/route_call.h"
#include "platform/clock.h"
#include "rpc/rpc_client.h"

namespace engine {

struct EngineState;

// Asks the node, through a fresh client for the settings' URL, for the transaction's receipt and the
// transaction itself, and, when there is a receipt, for the headers of the blocks on top of it (at most
// 256) and of the rate window (the head and the 32 blocks below it); takes the head and the
// reorganisations from the watch view, and judges with settlement_status under the state's policy.
//
// `hash_text` is everything after "api/tx/". The answer: {"hash": the text as given, "state",
// "observations" (the chain view), "view" (the verdict), "sentences": those of the history entry whose
// hash equals the text ignoring ASCII case, else null}, members sorted.
//
// Failures: the hex_decode error of a text that is not hex (Input); Input "a hash has 32 bytes"; the Rpc
// error of the receipt or transaction call. A header that cannot be read only lowers the work figures.
// `clock` gives the system time. REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<core::JsonValue> tx_status(EngineState& state, std::string_view hash_text,
                                                      const platform::Clock& clock,
                                                      const rpc::RpcLimits& node_limits = {});

// GET api/tx/{hash}: tx_status of the path after "api/tx/" (empty after a bare "api/tx/"), on the window's
// clock.
[[nodiscard]] core::Result<core::JsonValue> tx_status_route(EngineState& state, const RouteCall& call);

}  // namespace engine
