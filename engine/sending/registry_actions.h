#pragma once

// The identity registry's transactions prepared from the window's parameters: their call data are built
// here and reviewed, simulated and sent like any payment quote (quotes.h, sending.h).

#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "engine/route_call.h"
#include "platform/clock.h"

namespace engine {

struct EngineState;

// The quote (build_quote) of the registry action `action` with the members of `params`, sent to the
// network row's registry. Reads "key" first (parse_identity_key), then the action's own members:
//   bond:       "amount" (required), "exit" (used when a non-empty text); data key, or key and exit
//   set-exit:   "amount" (used when text, else "0.001"), "exit" (required); data key and exit
//   set-signer: "signer" (required, 32 bytes of hex); value 0
//   claim-exit: "exit", "share" (32 bytes of hex), "pi_file" (a path read whole as the proof: a regular
//               file of at most core::proof_file_bound bytes, read_bounded_file); value 0
// A bond or set-exit of 0 CVN is refused: without value the registry reads those data as a signer change
// or a read.
//
// Failures, the first one found: Refused "{network} carries no bond registry the wallet knows; a bond is
// only built for a pinned authority chain"; Input "missing {member}"; Input "no registry action named
// {action}"; the errors of parse_identity_key, parse_amount, parse_address, reading the proof file and
// claim_data; Input "{action} needs an amount above 0 CVN"; then those of build_quote. Nothing reaches
// the node before the call data are built.
// REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<core::JsonValue> registry_action(EngineState& state, std::string_view action,
                                                            const core::JsonValue& params,
                                                            const platform::Clock& clock);

// POST api/authority/quote {"action", ...}: action required; the whole body goes to registry_action.
[[nodiscard]] core::Result<core::JsonValue> registry_quote_route(EngineState& state, const RouteCall& call);

}  // namespace engine
