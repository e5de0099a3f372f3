/*
 * Builds a payment quote in one pass. The wallet address is read before any node request. One
 * fresh node client then fetches the nonce and fees, estimates gas when there is data, and
 * simulates the call. The answer's members are set in sorted key order. A sendable quote is stored
 * in the state's quotes map under a random id, after older quotes are pruned on the same monotonic
 * reading.
 */
#include "engine/sending/quotes.h"

#include <array>
#include <optional>
#include <utility>

#include "core/amount.h"
#include "core/envelope.h"
#include "core/hex.h"
#include "core/shown_text.h"
#include "core/simulation.h"
#include "engine/chain/state_document.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"
#include "platform/random.h"
#include "rpc/node_calls.h"

namespace engine {

namespace {


// Fails before the node is asked. An address the status holds but that does not parse also ends
// here, as the tests show.
core::Result<core::Address> sender(const EngineState& state) {
  if (auto address = wallet_address(state)) return *address;
  return core::fail(core::ErrorKind::Refused, "no wallet");
}

core::JsonValue texts(const std::vector<std::string>& lines) {
  core::JsonValue array = core::JsonValue::array();
  for (const std::string& line : lines) array.push(core::JsonValue::string(line));
  return array;
}

// ok and the gas limit together decide sendable; trace is true only when the lines came from a
// debug_traceCall result.
struct Outcome {
  bool ok = false;
  std::string text;
  std::vector<std::string> lines;
  bool trace = false;
};

core::JsonValue outcome_json(const Outcome& outcome) {
  core::JsonValue object = core::JsonValue::object();
  object.set("lines", texts(outcome.lines));
  object.set("ok", core::JsonValue::boolean(outcome.ok));
  object.set("text", core::JsonValue::string(outcome.text));
  object.set("trace", core::JsonValue::boolean(outcome.trace));
  return object;
}

// A node's error as the review shows it: the node's words and a contract's revert reason come raw.
std::string shown_error(const core::Error& error) { return core::escape_shown(core::error_text(error)); }

// eth_call comes first, and its failure ends the simulation as not ok without asking for a trace.
// A trace failure after a good call still counts as success, with one line saying so. Otherwise ok
// is whether expected_effects found a failure.
Outcome simulate(rpc::RpcClient& client, const core::JsonValue& call_object, const core::Address& from) {
  if (auto called = rpc::call(client, call_object); !called) {
    return {false, "this would fail: " + shown_error(called.error()), {}, false};
  }
  auto trace = rpc::trace_call(client, call_object);
  if (!trace) {
    return {true, "expected to succeed", {"simulated without a trace (" + shown_error(trace.error()) + ")"}, false};
  }
  // The simulation's lines set the trace's failure in escaped already.
  core::Simulation simulation = core::expected_effects(*trace, from);
  const bool ok = !simulation.failure.has_value();
  return {ok, ok ? "expected to succeed" : "this would fail", std::move(simulation.lines), true};
}

// The tests expect 34 characters that hex_decode accepts.
std::string new_quote_id() {
  std::array<std::uint8_t, 16> bytes{};
  platform::random_bytes(bytes);
  return core::hex_encode(bytes);
}

// Quotes 180 whole seconds old or more go; one whose age cannot be read (a clock behind its mark) stays.
void prune(EngineState& state, std::int64_t now) {
  // Integer division: 179999 ms is 179 s and stays, 180000 ms is 180 s and goes.
  std::erase_if(state.quotes, [now](const auto& entry) {
    const std::int64_t age = now - entry.second.created;
    return age >= 0 && age / 1000 >= kQuoteLifeMs / 1000;
  });
}

}  // namespace

core::Result<core::JsonValue> build_quote(EngineState& state, const core::Address& to, const core::U256& value,
                                          const core::Bytes& data, const platform::Clock& clock,
                                          const rpc::RpcLimits& node_limits) {
  // The sender comes first, then nonce and fees. Either node failure returns before anything is
  // pruned or stored.
  auto from = sender(state);
  if (!from) return std::unexpected(std::move(from.error()));
  rpc::RpcClient client(state.settings.rpc, node_limits);
  auto nonce = rpc::nonce(client, *from);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto fees = rpc::fees(client);
  if (!fees) return std::unexpected(std::move(fees.error()));

  core::JsonValue call_object = core::JsonValue::object();
  call_object.set("from", core::JsonValue::string(core::checksum_text(*from)));
  call_object.set("to", core::JsonValue::string(core::checksum_text(to)));
  call_object.set("value", core::JsonValue::string(core::to_quantity(value)));
  call_object.set("data", core::JsonValue::string(core::hex_encode(data)));

  // A payment without data keeps the fixed transfer gas and never asks for an estimate.
  std::uint64_t gas_limit = rpc::kTransferGas;
  std::optional<std::string> refused_estimate;
  if (!data.empty()) {
    // An estimate whose margin does not fit 64 bits is refused like the node's own refusal.
    auto estimate = rpc::estimate_gas(client, call_object);
    // An estimate of 50000 becomes 60000 and one of 9 becomes 10, as the tests check.
    const auto margin = estimate ? rpc::gas_with_margin(*estimate) : std::nullopt;
    if (margin) {
      gas_limit = *margin;
    } else {
      // Gas 0 marks a refused estimate. It makes fee_max 0 and, since the simulation is then
      // skipped, the quote unsendable.
      gas_limit = 0;
      refused_estimate = shown_error(
          estimate ? core::fail(core::ErrorKind::Rpc, "gas estimate does not fit").error() : estimate.error());
    }
  }

  core::Eip1559Tx tx{
      .chain_id = state.network.chain_id,
      .nonce = *nonce,
      .max_priority_fee_per_gas = fees->priority_fee,
      .max_fee_per_gas = fees->max_fee,
      .gas_limit = gas_limit,
      .to = to,
      .value = value,
      .data = data,
  };
  core::UnsignedEnvelope envelope = core::new_unsigned_envelope(state.network.name, *from, std::move(tx));

  const Outcome outcome = refused_estimate ? Outcome{false, "the chain refuses this: " + *refused_estimate, {}, false}
                                           : simulate(client, call_object, *from);

  // Overflow is no error here: a fee product beyond 256 bits reads as 0 and a total beyond it as
  // the maximum. Example: 21000 gas at 3 gwei is 63000000000000 wei, so 1.5 CVN totals
  // 1500063000000000000.
  const core::U256 fee_max = core::checked_mul(core::from_u64(gas_limit), fees->max_fee).value_or(core::U256{});
  const core::U256 total_max = core::checked_add(value, fee_max).value_or(core::u256_max());
  // With no known balance the answer says enough. A balance equal to the total is enough; one unit
  // less is not.
  const bool enough = !state.watch_view.balance || !(*state.watch_view.balance < total_max);
  // gas_limit is 0 only after a refused estimate, whose outcome is never ok. So a payment whose
  // eth_call fails stays sendable.
  const bool sendable = outcome.ok || gas_limit != 0;
  std::string quote_id = new_quote_id();

  core::JsonValue answer = core::JsonValue::object();
  answer.set("display_to", core::JsonValue::string(core::short_address(to)));
  answer.set("enough", core::JsonValue::boolean(enough));
  answer.set("fee_max_cvn", core::JsonValue::string(core::format_amount_digits(fee_max, 9)));
  answer.set("fee_max_wei", core::JsonValue::string(core::to_decimal(fee_max)));
  answer.set("nonce", core::JsonValue::number(*nonce));
  answer.set("quote_id", core::JsonValue::string(quote_id));
  answer.set("sendable", core::JsonValue::boolean(sendable));
  answer.set("sentences", texts(envelope.sentences));
  answer.set("simulation", outcome_json(outcome));
  answer.set("total_max_cvn", core::JsonValue::string(core::format_amount_digits(total_max, 9)));
  answer.set("total_max_wei", core::JsonValue::string(core::to_decimal(total_max)));
  answer.set("value_cvn", core::JsonValue::string(core::format_amount_digits(value, 6)));
  answer.set("value_wei", core::JsonValue::string(core::to_decimal(value)));
  answer.set("watch_only", core::JsonValue::boolean(state.watch.has_value()));

  // Pruning runs only on a successful build, with the reading that also stamps the new quote.
  const std::int64_t now = clock.monotonic_ms();
  prune(state, now);
  // An unsendable quote's id is answered but never stored, so sending it finds no quote.
  if (sendable) state.quotes.insert_or_assign(std::move(quote_id), Quote{std::move(envelope), now});
  return answer;
}

core::Result<core::JsonValue> quote_payment(EngineState& state, std::string_view to, std::string_view amount,
                                            const platform::Clock& clock, const rpc::RpcLimits& node_limits) {
  // The address is read before the amount, and both before any node request, so the first bad
  // input is the error returned.
  auto recipient = core::parse_address(to);
  if (!recipient) return std::unexpected(std::move(recipient.error()));
  auto value = core::parse_amount(amount);
  if (!value) return std::unexpected(std::move(value.error()));
  return build_quote(state, *recipient, *value, {}, clock, node_limits);
}

core::Result<core::JsonValue> quote_route(EngineState& state, const RouteCall& call) {
  // Uses the window's clock and the default node limits.
  auto to = required_text(call.body, "to");
  if (!to) return std::unexpected(std::move(to.error()));
  auto amount = required_text(call.body, "amount");
  if (!amount) return std::unexpected(std::move(amount.error()));
  return quote_payment(state, *to, *amount, call.window.clock);
}

}  // namespace engine
