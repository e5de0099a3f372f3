#pragma once

// The end of a quote's life: signed by the signer and broadcast (send_quote), or handed out unsigned
// (export_quote_envelope) and taken back signed from elsewhere (import_signed_envelope); each broadcast
// recorded once in the history before it leaves (broadcast_signed).
//
// Record, then broadcast: the history entry (under the Keccak-256 of the raw bytes) is written before the
// raw bytes leave, so that whatever moment the engine dies at, a transaction that can reach the chain has
// its entry after a restart. The entry goes again only when the node surely did not take the
// transaction (it was never reached, or it refused the broadcast and then answered that it knows no
// transaction of that hash); an entry whose transaction never
// reached the chain shows in the status route as dropped. A broadcast whose outcome is unknown keeps its
// entry and is answered with an Rpc error that says so: a transaction the node took must not be
// forgotten and paid twice. Nor is a nonce spent twice: a transaction of this wallet already answered as
// sent on the same nonce, and still known to the node, stops the broadcast.

#include <optional>
#include <string>
#include <string_view>

#include "core/envelope.h"
#include "core/error.h"
#include "core/json.h"
#include "engine/route_call.h"
#include "platform/clock.h"
#include "rpc/rpc_client.h"

namespace engine {

struct EngineState;

// The signer's signature of `envelope` ("sign_envelope"), read as a signed envelope and checked against
// it. Failures: the signer's error; Json (its answer is no signed envelope); check_signed_envelope's error.
// Shared by the window's send and a website's transaction. REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<core::SignedEnvelope> sign_and_check(EngineState& state,
                                                                const core::UnsignedEnvelope& envelope);

// What a broadcast came to: the node's hash, the history warning when history.json could not be written,
// and the note when the node refused the broadcast of a transaction it already holds.
struct Broadcast {
  std::string hash;
  std::optional<std::string> warning;
  std::optional<std::string> note;
};

// The raw bytes of `envelope`, signed, sent on a fresh client for the state's node URL at this moment:
//   1. Refused "the transaction {hash} of this wallet already holds nonce {n}; nothing was sent: quote
//      again" when a history entry of the same sender and nonce, under another hash, is still known to
//      the node (eth_getTransactionByHash; that call's failure is returned as it is); nothing recorded.
//   2. The entry {hash: the Keccak-256 of the raw bytes, to (the zero address for a creation), value,
//      sent_unix from `clock`, the envelope's sentences, its sender and nonce} appended to the history
//      (unless an entry with that hash, ASCII case ignored, is there already) and history.json written.
//   3. eth_sendRawTransaction. When the node answers it with an error, the node is asked for the
//      transaction by its hash (eth_getTransactionByHash): known, the entry stays and the broadcast
//      counts as done, with the note "the node refused the broadcast ({error_text as escape_shown writes
//      it}) but already holds the transaction: it stays in the history" (another program may have sent
//      the same bytes first); null, the node surely holds nothing. A failure the node surely did not act
//      on (never reached, or refused and then not known) removes the entry this call added and is
//      returned unchanged; one after which the node may hold the transaction (a lookup that failed
//      included) keeps it, and the node client's error continues "; the transaction {hash} may still
//      reach the chain: look it up before sending again". On success the entry takes the node's hash
//      when it differs.
// Between 2 and 3, with CORVAN_ENGINE_TEST_KILL_BEFORE_BROADCAST=1 in its environment, the engine ends
// itself by SIGKILL: the seam of the process test that stops it exactly there.
// When history.json could not be written, "engine: " and the warning go to standard error, and the
// warning is returned with the hash:
//   "history.json could not be written ({error_text}); the entry for {hash} is kept only until the engine stops"
// REQUIRES: the caller holds the state's lock.
[[nodiscard]] core::Result<Broadcast> broadcast_signed(EngineState& state, const core::SignedEnvelope& signed_envelope,
                                                       const core::UnsignedEnvelope& envelope,
                                                       const platform::Clock& clock,
                                                       const rpc::RpcLimits& node_limits = {});

// The quote taken out of `quotes` and signed by the signer, the signature checked against the quote,
// the entry recorded and the raw bytes broadcast (broadcast_signed). Answers {"hash": the node's hash}, with
// "warning" when history.json could not be written and "note" when the node already held it. Failures, in order:
//   Refused "this wallet is watch-only: export the envelope and sign it where the key is"  quote kept
//   Refused "the quote expired; review again"   no such quote, or one more than 180 s old (then removed)
//   the signer's error, Json (its answer is no signed envelope), check_signed_envelope's error
//   broadcast_signed's errors: the nonce already held, the node client's error (with the outcome
//   unknown, extended as there, the entry kept).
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
// else Refused "this signed envelope answers no open quote of this wallet"; then broadcast_signed, the
// quote removed after a success, answered as send_quote. A broadcast that fails leaves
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
