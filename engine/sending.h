#pragma once

// The end of a quote's life: signed by the signer and broadcast (send_quote), or handed out unsigned
// (export_quote_envelope) and taken back signed from elsewhere (import_signed_envelope); each broadcast
// recorded once in the history (append_history).
//
// A broadcast whose outcome is unknown (the node client's request may have reached the node before it
// failed) is recorded as if it had succeeded, under the Keccak-256 of the raw bytes, and answered with
// an Rpc error that says so: a transaction the node took must not be forgotten and paid twice.

#include <optional>
#include <string>
#include <string_view>

#include "core/envelope.h"
#include "core/error.h"
#include "core/json.h"
#include "engine/api_router.h"
#include "platform/clock.h"
#include "rpc/rpc_client.h"

namespace engine {

struct EngineState;

// Records a broadcast transaction: a history entry {hash, to (the zero address for a creation), value,
// sent_unix from `clock`, the envelope's sentences} at the end of the state's history, then history.json
// written. An entry whose hash (ASCII case ignored) is already there is not added again, and nothing is
// written. When the write fails the entry stays in memory, "engine: " and the warning go to standard
// error, and the warning is returned:
//   "history.json could not be written ({error_text}); the entry for {hash} is kept only until the engine stops"
// REQUIRES: the caller holds the state's lock.
[[nodiscard]] std::optional<std::string> append_history(EngineState& state, std::string hash,
                                                        const core::UnsignedEnvelope& envelope,
                                                        const platform::Clock& clock);

// The signer's signature of `envelope` ("sign_envelope"), read as a signed envelope and checked against
// it. Failures: the signer's error; Json (its answer is no signed envelope); check_signed_envelope's error.
// Shared by the window's send and a website's transaction. REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<core::SignedEnvelope> sign_and_check(EngineState& state,
                                                                const core::UnsignedEnvelope& envelope);

// What a broadcast came to: the node's hash, and the history warning when history.json could not be written.
struct Broadcast {
  std::string hash;
  std::optional<std::string> warning;
};

// The raw bytes broadcast on a fresh client for the state's node URL at this moment, then the entry
// recorded under the node's hash (append_history). A failure after which the node may hold the
// transaction is recorded under the Keccak-256 of the raw bytes, and the node client's error continues
// "; the transaction {hash} may still reach the chain: look it up before sending again"; any other
// failure records nothing. REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<Broadcast> broadcast_signed(EngineState& state, const core::SignedEnvelope& signed_envelope,
                                                       const core::UnsignedEnvelope& envelope,
                                                       const platform::Clock& clock,
                                                       const rpc::RpcLimits& node_limits = {});

// The quote taken out of `quotes` and signed by the signer, the signature checked against the quote,
// the raw bytes broadcast on a fresh client, the entry recorded. Answers {"hash": the node's hash}, with
// "warning" when history.json could not be written. Failures, in order:
//   Refused "this wallet is watch-only: export the envelope and sign it where the key is"  quote kept
//   Refused "the quote expired; review again"   no such quote, or one more than 180 s old (then removed)
//   the signer's error, Json (its answer is no signed envelope), check_signed_envelope's error
//   the node client's error; with the outcome unknown its message continues
//   "; the transaction {hash} may still reach the chain: look it up before sending again" and the entry
//   is recorded.
// From the age test on, every failure leaves the quote removed. REQUIRES: the caller holds the lock.
[[nodiscard]] core::Result<core::JsonValue> send_quote(EngineState& state, std::string_view quote_id,
                                                       const platform::Clock& clock,
                                                       const rpc::RpcLimits& node_limits = {});

// The quote's unsigned envelope as a JSON object, members sorted; Refused "the quote expired; review again"
// when no quote has that id. Changes nothing; no age test.
[[nodiscard]] core::Result<core::JsonValue> export_quote_envelope(const EngineState& state,
                                                                  std::string_view quote_id);

// `value` read as a signed envelope (Json error otherwise); its hash checked against its raw bytes
// (check_signed_envelope's Input error); then the first open quote that it answers (in the map's order),
// else Refused "this signed envelope answers no open quote of this wallet"; then broadcast on a fresh
// client, the quote removed and the entry recorded, answered as send_quote. A broadcast that fails leaves
// the quote open, so the same import can be tried again; with the outcome unknown the entry is recorded
// and the error extended as in send_quote. REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<core::JsonValue> import_signed_envelope(EngineState& state, const core::JsonValue& value,
                                                                   const platform::Clock& clock,
                                                                   const rpc::RpcLimits& node_limits = {});

// POST api/send {"quote_id"}, POST api/envelope/export {"quote_id"}, POST api/envelope/import {"signed"}:
// "signed" is the envelope as an object, or a JSON string holding its text (parsed first); absent:
// "missing signed".
[[nodiscard]] core::Result<core::JsonValue> send_route(EngineState& state, const RouteCall& call);
[[nodiscard]] core::Result<core::JsonValue> export_envelope_route(EngineState& state, const RouteCall& call);
[[nodiscard]] core::Result<core::JsonValue> import_envelope_route(EngineState& state, const RouteCall& call);

}  // namespace engine
