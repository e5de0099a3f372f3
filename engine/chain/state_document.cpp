/*
 * Assembles the wallet window's single JSON state document from the engine's state without asking
 * the node. state_document takes the address from wallet_address, the kind, backup flag and screen
 * from the signer status and watch record, the balance and node figures from the watch view, and
 * adds the network row, settings, policy, history and bridge through the helpers above it. One
 * clock reading dates both reorganisation windows. The signer client's lock and then the pending
 * queue's are taken one after the other, each only for its own call.
 */
#include "engine/chain/state_document.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/amount.h"
#include "core/settlement.h"
#include "core/shown_text.h"
#include "core/u256.h"
#include "engine/data_files.h"
#include "engine/pending_queue.h"
#include "engine/signer_client.h"

namespace engine {

namespace {

// Seconds in a day, the shorter reorganisation window; the longer one is reorg_event_life_s.
constexpr std::uint64_t kDay = 86'400;
// Only the newest 50 payments go into the document, however long the history grows.
constexpr std::size_t kHistoryShown = 50;
// Amounts are cut to six decimals, not rounded: 999999999999999999 wei reads "0.999999".
constexpr std::size_t kCvnDigits = 6;

using core::JsonValue;

// A member of the signer status, when the status is an object that has it.
const JsonValue* status_member(const EngineState& state, std::string_view name) {
  // A status that is not an object, such as an array, answers nullptr for every name, so every
  // member falls back to its default.
  return state.signer_status.is_object() ? state.signer_status.find(name) : nullptr;
}

bool status_flag(const EngineState& state, std::string_view name) {
  const JsonValue* member = status_member(state, name);
  // Only a JSON true counts: the text "true", the number 1 or an absent member all give false.
  return member != nullptr && member->as_bool() == true;
}

JsonValue node_json(const EngineState& state, const platform::Clock& clock) {
  const WatchView& view = state.watch_view;
  JsonValue node = JsonValue::object();
  // "lost" whenever node_ok is false; the remaining figures are whatever the watch view still
  // holds, zero after a reset.
  node.set("status", JsonValue::string(view.node_ok ? "ok" : "lost"));
  // The node's own words, kept raw in the view: shown only escaped.
  node.set("error", JsonValue::string(core::escape_shown(view.last_error)));
  // The endpoint comes from the settings, not the view, so it shows even when the node was never
  // reached.
  node.set("endpoint", JsonValue::string(state.settings.rpc));
  node.set("block", JsonValue::number(view.head));
  node.set("head_unix", JsonValue::number(view.head_unix));
  node.set("chain_id", JsonValue::number(view.chain_id));
  node.set("source", JsonValue::string("named"));
  node.set("trust", JsonValue::string("the node you named sees your addresses; it cannot spend"));
  // One reading of the clock, so the four figures speak of the same windows.
  const std::uint64_t now = clock.unix_seconds();
  // The deepest depth among stored events inside each window; an event exactly a day or a week old
  // still counts.
  node.set("deepest_reorg_24h", JsonValue::number(deepest_reorg(view, now, kDay)));
  node.set("deepest_reorg_7d", JsonValue::number(deepest_reorg(view, now, reorg_event_life_s)));
  // True when the watcher could not see every block of the window, so a deeper reorganisation may
  // have gone unseen.
  node.set("reorg_partial_24h", JsonValue::boolean(reorg_partial(view, now, kDay)));
  node.set("reorg_partial_7d", JsonValue::boolean(reorg_partial(view, now, reorg_event_life_s)));
  return node;
}

JsonValue network_json(const core::Network& network, const WatchView& view) {
  JsonValue out = JsonValue::object();
  out.set("name", JsonValue::string(network.name));
  out.set("chain_id", JsonValue::number(network.chain_id));
  out.set("symbol", JsonValue::string(network.symbol));
  out.set("proposed", JsonValue::boolean(network.proposed));
  // What the node reported, so the window can compare it with a pinned row's hash.
  out.set("genesis", JsonValue::string(view.genesis));
  out.set("genesis_pinned", JsonValue::boolean(network.genesis_pinned));
  // Rows made for chains the table does not know carry the node's genesis too: that pins nothing.
  out.set("pinned", JsonValue::boolean(network.genesis.has_value() && !network.name.starts_with("chain ")));
  // The registry is written twice, at the top and inside authority; a row without one gets null
  // for both.
  if (network.registry) {
    const std::string registry = core::checksum_text(network.registry->address);
    out.set("registry", JsonValue::string(registry));
    JsonValue authority = JsonValue::object();
    authority.set("registry", JsonValue::string(registry));
    // Widened to a 64-bit integer to pick the unsigned JsonValue::number overload.
    authority.set("registry_version", JsonValue::number(std::uint64_t{network.registry->registry_version}));
    authority.set("sortition", JsonValue::boolean(network.registry->sortition));
    out.set("authority", std::move(authority));
  } else {
    out.set("registry", JsonValue::null());
    out.set("authority", JsonValue::null());
  }
  return out;
}

JsonValue history_json(std::span<const Sent> history) {
  JsonValue out = JsonValue::array();
  // Caps the count; with 60 entries i runs from 0 to 49 and reads history[59] down to history[10],
  // newest first.
  const std::size_t shown = std::min(history.size(), kHistoryShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const Sent& sent = history[history.size() - 1 - i];
    JsonValue sentences = JsonValue::array();
    for (const std::string& sentence : sent.sentences) sentences.push(JsonValue::string(sentence));
    JsonValue item = JsonValue::object();
    item.set("hash", JsonValue::string(sent.hash));
    item.set("to", JsonValue::string(core::checksum_text(sent.to)));
    // The payment's value in CVN, cut to six decimals like the balance.
    item.set("value_cvn", JsonValue::string(core::format_amount_digits(sent.value, kCvnDigits)));
    item.set("sent_unix", JsonValue::number(sent.sent_unix));
    item.set("sentences", std::move(sentences));
    out.push(std::move(item));
  }
  return out;
}

JsonValue bridge_json(EngineState& state) {
  JsonValue bridge = JsonValue::object();
  bridge.set("on", JsonValue::boolean(state.settings.bridge_on));
  bridge.set("port", JsonValue::number(std::uint64_t{state.bridge_port}));
  // list_pending takes the queue's lock; per the header a poisoned queue yields an empty list here
  // rather than a failure.
  bridge.set("pending", serialize_pending(list_pending(*state.pending)));
  bridge.set("sites", sites_json(state.sites));
  return bridge;
}

}  // namespace

std::optional<core::Address> wallet_address(const EngineState& state) {
  // A watch record wins over the signer's status, even beside a vault that has its own address.
  if (state.watch) return state.watch->address;
  const JsonValue* address = status_member(state, "address");
  // A null, a number or a text that parse_address rejects all leave the wallet without an address.
  if (address == nullptr || !address->is_string()) return std::nullopt;
  auto parsed = core::parse_address(*address->as_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

JsonValue state_document(EngineState& state, const platform::Clock& clock) {
  JsonValue doc = JsonValue::object();

  const std::optional<core::Address> address = wallet_address(state);
  // Written in checksum case even when the status gave a lower-case address.
  doc.set("address", address ? JsonValue::string(core::checksum_text(*address)) : JsonValue::null());
  doc.set("address_short", address ? JsonValue::string(core::short_address(*address)) : JsonValue::null());

  const bool watch_only = state.watch.has_value();
  doc.set("watch_only", JsonValue::boolean(watch_only));
  // A watch-only wallet has no phrase to back up, so it counts as backed up whatever the status
  // says.
  doc.set("backed_up", JsonValue::boolean(watch_only || status_flag(state, "backed_up")));
  const JsonValue* kind = status_member(state, "kind");
  // Watch-only wins; otherwise the status's kind only when it is text, so null or 7 becomes
  // "none".
  doc.set("kind", JsonValue::string(watch_only                                ? "watch_only"
                                    : kind != nullptr && kind->is_string() ? *kind->as_string()
                                                                           : "none"));
  doc.set("phase", JsonValue::string(std::string(screen_name(state))));

  const std::optional<core::U256>& balance = state.watch_view.balance;
  doc.set("balance_known", JsonValue::boolean(balance.has_value()));
  // An unknown balance is the empty text in CVN but null in wei; a known one keeps every wei digit
  // in balance_wei.
  doc.set("balance_cvn", JsonValue::string(balance ? core::format_amount_digits(*balance, kCvnDigits) : ""));
  doc.set("balance_wei", balance ? JsonValue::string(core::to_decimal(*balance)) : JsonValue::null());

  doc.set("node", node_json(state, clock));
  doc.set("network", network_json(state.network, state.watch_view));
  doc.set("settings", settings_json(state.settings));
  doc.set("policy", core::policy_to_json(state.policy));
  doc.set("history", history_json(state.history));

  // The signer client's lock and then the queue's, never both at once.
  const std::optional<int> signer_pid = state.signer_client.process_id();
  // Widened from int to the signed JsonValue::number overload; a poisoned lock or an ended signer
  // gives null per the header.
  doc.set("signer_pid", signer_pid ? JsonValue::number(std::int64_t{*signer_pid}) : JsonValue::null());
  doc.set("bridge", bridge_json(state));

  // A fixed version text, the same in every document.
  doc.set("version", JsonValue::string("0.0.1"));
  return doc;
}

}  // namespace engine
