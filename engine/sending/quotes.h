#pragma once

// Payment quotes: a transaction from the wallet's own address prepared for review but not signed, with
// the node's nonce and fees, a gas limit, its sentences and a simulation. A quote that may be sent is kept
// in the state's `quotes` for at most 180 s under a random id; sending.h ends its life.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/json.h"
#include "core/u256.h"
#include "engine/route_call.h"
#include "platform/clock.h"
#include "rpc/rpc_client.h"

namespace engine {

struct EngineState;

// How long a stored quote may be sent, and when the next new quote prunes it.
inline constexpr std::int64_t kQuoteLifeMs = 180'000;

// Builds the quote of `value` (10^-18 CVN) and `data` to `to` from the wallet's address (the watch record's
// when watch-only, else the signer status's "address"), through a fresh client for the settings' URL:
// nonce and fees from the node; gas 21000 for a payment without data, else the node's estimate times
// 1.2; the envelope of that transaction; the simulation (eth_call, then debug_traceCall) unless the
// estimate was refused. Then prunes quotes 180 s old or older and stores this one when it is sendable
// (a gas limit other than 0, or a simulation that succeeds), on `clock`'s monotonic time.
//
// The answer, members sorted: display_to, enough, fee_max_cvn, fee_max_wei, nonce, quote_id, sendable,
// sentences, simulation {lines, ok, text, trace}, total_max_cvn, total_max_wei, value_cvn, value_wei,
// watch_only. Failures: Refused "no wallet" (the node is not asked); the errors of the nonce and fee
// calls, which store nothing. Failures of the estimate, the call and the trace only shape the simulation,
// whose text and lines show the node's errors and the contract's revert reason as escape_shown writes them.
// REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<core::JsonValue> build_quote(EngineState& state, const core::Address& to,
                                                        const core::U256& value, const core::Bytes& data,
                                                        const platform::Clock& clock,
                                                        const rpc::RpcLimits& node_limits = {});

// build_quote of a payment: `to` read by parse_address, `amount` (decimal CVN) by parse_amount, no data;
// their errors are returned first.
[[nodiscard]] core::Result<core::JsonValue> quote_payment(EngineState& state, std::string_view to,
                                                          std::string_view amount, const platform::Clock& clock,
                                                          const rpc::RpcLimits& node_limits = {});

// POST api/send/quote {"to", "amount"}, both required texts.
[[nodiscard]] core::Result<core::JsonValue> quote_route(EngineState& state, const RouteCall& call);

}  // namespace engine
