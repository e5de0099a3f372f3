/*
 * Completes a website's transaction from the node, asks the person through the pending queue, and
 * after a yes signs, checks and broadcasts that same envelope. The state's lock is taken twice:
 * first for the completion, which releases it, then from the yes to the answer. The person
 * therefore decides with no lock held.
 */
#include "engine/bridge/site_transaction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/hex.h"
#include "core/transaction.h"
#include "core/u256.h"
#include "engine/bridge/rpc_answers.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"
#include "engine/sending/sending.h"
#include "engine/signer_client.h"
#include "rpc/node_calls.h"
#include "rpc/rpc_client.h"

namespace engine {
namespace {

// This is the estimation call object, with keys in sorted order; a transaction without a recipient
// sends to as JSON null.
core::JsonValue estimation_call(const core::Address& wallet, const core::SiteTransaction& site_tx) {
  core::JsonValue call = core::JsonValue::object();
  call.set("data", core::JsonValue::string(core::hex_encode(site_tx.data)));
  call.set("from", core::JsonValue::string(core::checksum_text(wallet)));
  call.set("to", site_tx.to ? core::JsonValue::string(core::checksum_text(*site_tx.to)) : core::JsonValue::null());
  call.set("value", core::JsonValue::string(core::to_quantity(site_tx.value)));
  return call;
}

core::Result<std::uint64_t> gas_limit(rpc::RpcClient& client, const core::Address& wallet,
                                      const core::SiteTransaction& site_tx) {
  // The website's own gas is used without asking the node. A recipient with no data gets the fixed
  // transfer gas, also without an estimate.
  if (site_tx.gas) return *site_tx.gas;
  if (site_tx.to && site_tx.data.empty()) return rpc::kTransferGas;
  auto estimate = rpc::estimate_gas(client, estimation_call(wallet, site_tx));
  if (!estimate) return std::unexpected(std::move(estimate.error()));
  // A margin that does not fit 64 bits is reported as its own Rpc error.
  const auto margin = rpc::gas_with_margin(*estimate);
  if (!margin) return core::fail(core::ErrorKind::Rpc, "gas estimate does not fit");
  return *margin;
}

}  // namespace

core::Result<core::UnsignedEnvelope> complete_site_transaction(SharedState::Guard held, const core::Address& wallet,
                                                               const core::SiteTransaction& site_tx) {
  // Moving the guard into a local ties its release to this frame, so every return below, each
  // early error included, unlocks the state.
  const SharedState::Guard guard = std::move(held);  // released when this function returns
  const EngineState& state = *guard;
  // The queries run in the order nonce, fees, gas; the first failure returns its error unchanged
  // and skips the rest.
  rpc::RpcClient client(state.settings.rpc);
  auto nonce = rpc::nonce(client, wallet);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto fees = rpc::fees(client);
  if (!fees) return std::unexpected(std::move(fees.error()));
  auto gas = gas_limit(client, wallet, site_tx);
  if (!gas) return std::unexpected(std::move(gas.error()));
  core::Eip1559Tx tx{
      .chain_id = state.network.chain_id,
      .nonce = *nonce,
      .max_priority_fee_per_gas = fees->priority_fee,
      .max_fee_per_gas = fees->max_fee,
      .gas_limit = *gas,
      .to = site_tx.to,
      .value = site_tx.value,
      .data = site_tx.data,
  };
  return core::new_unsigned_envelope(state.network.name, wallet, std::move(tx));
}

core::JsonValue send_site_transaction(SharedState& shared, PendingQueue& queue, std::string_view origin,
                                      core::JsonValue id, const core::Address& wallet,
                                      const core::SiteTransaction& site_tx, const platform::Clock& clock,
                                      const ClientWatch& client) {
  auto first = shared.lock();
  // An error here or at the completion means nothing was queued or shown to the person.
  if (!first) return rpc_error(std::move(id), kFailed, core::error_text(engine_busy(first.error())));
  auto envelope = complete_site_transaction(std::move(*first), wallet, site_tx);
  if (!envelope) return rpc_error(std::move(id), kFailed, core::error_text(envelope.error()));

  // The first lock is already released, so the state stays usable while this waits for the
  // person's answer.
  const Answer answer = ask_and_wait(queue, origin, core::Ask{core::SendTransactionAsk{envelope->sentences}}, clock,
                                     client);
  if (answer != Answer::Yes) return decision_error(std::move(id), answer);

  // Held from here to the answer: signing, checks, broadcast and history entry happen in one piece.
  auto held = shared.lock();
  if (!held) return engine_busy_answer(std::move(id));
  EngineState& state = **held;
  // This is checked again after the wait, because the state may have changed while the person
  // decided.
  if (!is_unlocked(state) || state.watch) {
    return rpc_error(std::move(id), kUnauthorized, "the wallet is locked or watch-only; nothing was signed");
  }
  // The approved envelope is signed as it stands, with the nonce and fees from the completion.
  auto signed_envelope = sign_and_check(state, *envelope);
  if (!signed_envelope) return rpc_error(std::move(id), kFailed, core::error_text(signed_envelope.error()));
  auto sent = broadcast_signed(state, *signed_envelope, *envelope, clock);
  if (!sent) return rpc_error(std::move(id), kFailed, core::error_text(sent.error()));
  // On success, the result is the hash string that broadcast_signed returned.
  return rpc_result(std::move(id), core::JsonValue::string(std::move(sent->hash)));
}

}  // namespace engine
