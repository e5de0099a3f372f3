/*
 * Turns a registry action named in a request body into a quote for the network's registry
 * contract. registry_quote_route takes "action" from the body. registry_action checks that the
 * network has a registry and parses "key". read_action then dispatches by name to one builder per
 * action. Each builder checks its own members and returns an Action pairing the wei value with the
 * call data, and registry_action hands both to build_quote with the registry address as recipient.
 * Before build_quote runs, the code here only parses text and, for claim-exit, reads one local
 * file.
 */
#include "engine/sending/registry_actions.h"

#include <span>
#include <string>
#include <utility>

#include "core/address.h"
#include "core/amount.h"
#include "core/bytes.h"
#include "core/registry.h"
#include "core/u256.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"
#include "engine/sending/quotes.h"
#include "platform/file_system.h"

namespace engine {

namespace {

// What one builder produces: the value in wei and the call data. registry_action forwards both
// unchanged to build_quote.
struct Action {
  core::U256 value;
  core::Bytes data;
};

// Unlike required_text, yields null both when the member is absent and when it is not a string, so
// callers treat a non-string such as "amount":5 as if it were missing.
const std::string* text_member(const core::JsonValue& params, std::string_view name) {
  const core::JsonValue* value = params.find(name);
  return value != nullptr ? value->as_string() : nullptr;
}

// Without value the registry reads a key-and-word call as a signer change and a key alone as a read.
core::Result<core::U256> bond_amount(std::string_view action, std::string_view text) {
  // A parse failure is returned as it is. The zero test runs on the parsed number, so "0.0" is
  // refused just like "0".
  auto amount = core::parse_amount(text);
  if (!amount) return amount;
  if (core::is_zero(*amount)) {
    return core::fail(core::ErrorKind::Input, std::string(action) + " needs an amount above 0 CVN");
  }
  return amount;
}

// The amount is checked before "exit" is looked at, so a zero amount with a malformed exit reports
// the amount error. An empty exit string falls back to the key-only data.
core::Result<Action> bond(const core::JsonValue& params, const core::Hash32& key) {
  auto amount_text = required_text(params, "amount");
  if (!amount_text) return std::unexpected(std::move(amount_text.error()));
  auto amount = bond_amount("bond", *amount_text);
  if (!amount) return std::unexpected(std::move(amount.error()));
  const std::string* exit_text = text_member(params, "exit");
  if (exit_text == nullptr || exit_text->empty()) return Action{*amount, core::bond_data(key)};
  auto exit = core::parse_address(*exit_text);
  if (!exit) return std::unexpected(std::move(exit.error()));
  return Action{*amount, core::bond_exit_data(key, *exit)};
}

// A missing or non-string amount becomes "0.001", i.e. 10^15 wei. The amount is checked before
// "exit" is required, so a zero amount with no exit reports the amount error.
core::Result<Action> set_exit(const core::JsonValue& params, const core::Hash32& key) {
  const std::string* amount_text = text_member(params, "amount");
  auto amount = bond_amount("set-exit", amount_text != nullptr ? std::string_view(*amount_text) : "0.001");
  if (!amount) return std::unexpected(std::move(amount.error()));
  auto exit_text = required_text(params, "exit");
  if (!exit_text) return std::unexpected(std::move(exit_text.error()));
  auto exit = core::parse_address(*exit_text);
  if (!exit) return std::unexpected(std::move(exit.error()));
  return Action{*amount, core::bond_exit_data(key, *exit)};
}

// The value stays zero (default U256), so the registry treats this key-and-word data as a signer
// change.
core::Result<Action> set_signer(const core::JsonValue& params, const core::Hash32& key) {
  auto signer_text = required_text(params, "signer");
  if (!signer_text) return std::unexpected(std::move(signer_text.error()));
  auto signer = core::parse_identity_key(*signer_text);
  if (!signer) return std::unexpected(std::move(signer.error()));
  return Action{core::U256{}, core::set_signer_data(key, *signer)};
}

// Members are checked in the order exit, share, pi_file; only then is the file read. claim_data
// gets the last word on the proof's contents, e.g. a wrong leading system byte or more than 2048
// bytes.
core::Result<Action> claim_exit(EngineState& state, const core::JsonValue& params, const core::Hash32& key) {
  auto exit_text = required_text(params, "exit");
  if (!exit_text) return std::unexpected(std::move(exit_text.error()));
  auto exit = core::parse_address(*exit_text);
  if (!exit) return std::unexpected(std::move(exit.error()));
  auto share_text = required_text(params, "share");
  if (!share_text) return std::unexpected(std::move(share_text.error()));
  auto share = core::parse_identity_key(*share_text);
  if (!share) return std::unexpected(std::move(share.error()));
  auto path = required_text(params, "pi_file");
  if (!path) return std::unexpected(std::move(path.error()));
  // Named by the window's request: a FIFO or a device there must not hold the state's lock, nor fill memory.
  auto proof = platform::read_bounded_file(state.files, *path, core::proof_file_bound, "the proof file");
  if (!proof) return std::unexpected(std::move(proof.error()));
  // A non-owning view over the string's bytes; it is valid because `proof` lives until the end of
  // this function.
  const std::span<const std::uint8_t> proof_bytes(reinterpret_cast<const std::uint8_t*>(proof->data()),
                                                  proof->size());
  auto data = core::claim_data(key, *exit, *share, proof_bytes);
  if (!data) return std::unexpected(std::move(data.error()));
  return Action{core::U256{}, std::move(*data)};
}

// Names are compared exactly and case-sensitively, so "Bond" is refused as an unknown action.
core::Result<Action> read_action(EngineState& state, std::string_view name, const core::JsonValue& params,
                                 const core::Hash32& key) {
  if (name == "bond") return bond(params, key);
  if (name == "set-exit") return set_exit(params, key);
  if (name == "set-signer") return set_signer(params, key);
  if (name == "claim-exit") return claim_exit(state, params, key);
  return core::fail(core::ErrorKind::Input, "no registry action named " + std::string(name));
}

}  // namespace

core::Result<core::JsonValue> registry_action(EngineState& state, std::string_view action,
                                              const core::JsonValue& params, const platform::Clock& clock) {
  // Checked before anything in the body is read, so a network without a registry refuses even a
  // malformed body.
  if (!state.network.registry) {
    return core::fail(core::ErrorKind::Refused,
                      state.network.name +
                          " carries no bond registry the wallet knows; a bond is only built for a pinned authority chain");
  }
  // The key is parsed before the action is dispatched, so an unknown action with no key reports
  // "missing key".
  auto key_text = required_text(params, "key");
  if (!key_text) return std::unexpected(std::move(key_text.error()));
  auto key = core::parse_identity_key(*key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  auto built = read_action(state, action, params, *key);
  if (!built) return std::unexpected(std::move(built.error()));
  return build_quote(state, state.network.registry->address, built->value, built->data, clock);
}

// The same body serves as the parameters, so the builders also see the "action" member and ignore
// it.
core::Result<core::JsonValue> registry_quote_route(EngineState& state, const RouteCall& call) {
  auto action = required_text(call.body, "action");
  if (!action) return std::unexpected(std::move(action.error()));
  return registry_action(state, *action, call.body, call.window.clock);
}

}  // namespace engine
