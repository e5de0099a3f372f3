#pragma once

// A website's transaction after its parameters passed the website rules: completed from the node (nonce,
// EIP-1559 fees, gas limit), described in sentences, shown to the person, and after a yes signed by the
// signer, checked, recorded in the history and broadcast. A request that ends early leaves no trace in
// the state. The nonce and fees are those of the completion, not refreshed after the wait: the person
// approved exactly those values.

#include <string_view>

#include "core/address.h"
#include "core/envelope.h"
#include "core/error.h"
#include "core/json.h"
#include "core/site_rules.h"
#include "engine/chain/chain_watch.h"
#include "engine/engine_state.h"
#include "engine/pending_queue.h"
#include "platform/clock.h"

namespace engine {

// The completed, unsigned transaction of `wallet` for `site_tx`: the node's nonce at "pending", its fees,
// the chain id and name of the state's network row, the website's to, value and data unchanged, and the
// gas limit: the website's gas as given (no estimate), else 21000 for a recipient without data, else the
// node's estimate x 12 / 10 rounded down. Node failures come back unchanged (Rpc); an estimate whose
// margin does not fit 64 bits is the Rpc error "gas estimate does not fit". The guard is released before
// the function returns, in every outcome.
[[nodiscard]] core::Result<core::UnsignedEnvelope> complete_site_transaction(SharedState::Guard held,
                                                                             const core::Address& wallet,
                                                                             const core::SiteTransaction& site_tx);

// The whole road of a website's eth_sendTransaction, answered as one JSON-RPC answer object with `id`:
// the transaction hash the node returned, or
//   -32000 "refused: engine busy"   the state's lock poisoned before the completion
//   -32000 the completion's error   nothing is queued
//   4001 "the person declined" / "no answer in the wallet window"
//   -32603 "engine busy"            the state's lock poisoned at the yes
//   4100 "the wallet is locked or watch-only; nothing was signed"
//   -32000 the signer's, the check's or the broadcast's error text (broadcast_signed: the entry is
//          written before the broadcast; a nonce another sent transaction of this wallet holds is refused;
//          with the outcome unknown, the text says so and the entry stays).
// The state's lock is held for the completion and again from the yes to the answer, never while the
// person decides. A history.json that cannot be written changes nothing in the answer (the engine says so
// on standard error). A website whose `client` hangs up while the person decides is given up (its answer
// is never read). REQUIRES: the caller holds neither the state's lock nor the queue's. Thread-safe.
[[nodiscard]] core::JsonValue send_site_transaction(SharedState& shared, PendingQueue& queue, std::string_view origin,
                                                    core::JsonValue id, const core::Address& wallet,
                                                    const core::SiteTransaction& site_tx,
                                                    const platform::Clock& clock, const ClientWatch& client);

}  // namespace engine
