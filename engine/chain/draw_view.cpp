/*
 * Builds the answer for a sortition draw: for a bond identity key, given or the node's own, it
 * reports the bond now and at the snapshot block, that bond's share of the registry's balance at
 * the snapshot, and the round from which the key may produce a height. sortition_view asks the
 * node in turn for the sortition summary, the bond at latest and at the snapshot, a registry read
 * and the registry's balance, and returns the first failure, except the read, whose failure only
 * leaves exit null. read_rule applies defaults to the node's params, and shown_copy escapes node
 * texts. draw_route feeds it a request body.
 */
#include "engine/chain/draw_view.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "authority/sortition.h"
#include "core/amount.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/shown_text.h"
#include "core/u256.h"
#include "engine/engine_state.h"
#include "platform/clock.h"
#include "rpc/node_calls.h"

namespace engine {

namespace {

// Decimal places kept when amounts are written as CVN text.
constexpr std::size_t kCvnDigits = 6;

// An absent member gives none; otherwise as_u64 decides.
std::optional<std::uint64_t> counted(const core::JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  return value->as_u64();
}

// The fallback applies both when the member is absent and when as_u64 gives none.
std::uint64_t member_or(const core::JsonValue& object, std::string_view name, std::uint64_t fallback) {
  return counted(object.find(name)).value_or(fallback);
}

// The node's value with every text in it, member names included, as escape_shown writes it: the view is
// a success answer, which reaches the window as it stands.
core::JsonValue shown_copy(const core::JsonValue& value) {
  // Recurses through arrays and objects; numbers, booleans and null come back unchanged.
  if (const std::string* text = value.as_string()) return core::JsonValue::string(core::escape_shown(*text));
  if (const auto* items = value.as_array()) {
    core::JsonValue out = core::JsonValue::array();
    for (const core::JsonValue& item : *items) out.push(shown_copy(item));
    return out;
  }
  if (const auto* members = value.as_object()) {
    core::JsonValue out = core::JsonValue::object();
    for (const core::JsonMember& member : *members) out.set(core::escape_shown(member.name), shown_copy(member.value));
    return out;
  }
  return value;
}

// An absent member becomes JSON null, so the view always carries the name.
core::JsonValue copied(const core::JsonValue& object, std::string_view name) {
  const core::JsonValue* value = object.find(name);
  return value != nullptr ? shown_copy(*value) : core::JsonValue::null();
}

// The member as text, "0x0" when absent or not text.
std::string quantity_text(const core::JsonValue& object, std::string_view name) {
  const core::JsonValue* value = object.find(name);
  const std::string* text = value != nullptr ? value->as_string() : nullptr;
  return text != nullptr ? *text : std::string("0x0");
}

// An absent or non-text amount reads as zero; text that is not a quantity fails.
core::Result<core::U256> quantity_member(const core::JsonValue& object, std::string_view name) {
  return core::from_quantity(quantity_text(object, name));
}

// NaN and infinities have no JSON number form, so they become null.
core::JsonValue finite_or_null(double value) {
  return std::isfinite(value) ? core::JsonValue::floating(value) : core::JsonValue::null();
}

// to_chars rounds the exact binary value to the nearest text of four decimals.
std::string percent_text(double share) {
  // Room for any finite double in fixed notation with four decimals; a share of 0.123456 writes
  // "12.3456".
  std::array<char, 400> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), share * 100.0,
                                     std::chars_format::fixed, 4);
  return std::string(buffer.data(), written.ptr);
}

struct Rule {
  authority::SortitionParams params;
  std::uint64_t epoch_blocks = 0;
};

// An "EpochChanges" entry without a usable "Height" never applies; the last applicable entry wins.
Rule read_rule(const core::JsonValue& params, std::uint64_t head) {
  Rule rule;
  // These defaults apply wherever the node's params omit the member.
  rule.params.expected = member_or(params, "Expected", 1);
  rule.params.max_round = member_or(params, "MaxRound", 16);
  rule.params.unbonded_round = member_or(params, "UnbondedRound", 17);
  rule.params.delta_secs = member_or(params, "Delta", 20);
  rule.epoch_blocks = member_or(params, "EpochBlocks", 5760);
  const core::JsonValue* changes = params.find("EpochChanges");
  const std::vector<core::JsonValue>* entries = changes != nullptr ? changes->as_array() : nullptr;
  if (entries == nullptr) return rule;
  // Entries apply in array order, not by height, so a later applicable entry overrides an earlier
  // one: with heights 0 and 50 giving 100 and 200 blocks, head 40 yields 100 and head 50 yields
  // 200. An entry without EpochBlocks keeps the current value.
  for (const core::JsonValue& entry : *entries) {
    if (!entry.is_object()) continue;
    const std::optional<std::uint64_t> from = counted(entry.find("Height"));
    if (!from || *from > head) continue;
    rule.epoch_blocks = member_or(entry, "EpochBlocks", rule.epoch_blocks);
  }
  return rule;
}

core::Result<core::Hash32> identity_key(const core::JsonValue& answer, std::optional<std::string_view> given) {
  // A given key is used even if it fails to parse; the node's bondKey is then not tried.
  if (given) return core::parse_identity_key(*given);
  const core::JsonValue* own = answer.find("bondKey");
  const std::string* text = own != nullptr ? own->as_string() : nullptr;
  if (text != nullptr) return core::parse_identity_key(*text);
  return core::fail(core::ErrorKind::Rpc, "the node has no bond key of its own; name one");
}

core::Hash32 seed_of(const core::JsonValue& answer) {
  const core::JsonValue* seed = answer.find("seed");
  const std::string* text = seed != nullptr ? seed->as_string() : nullptr;
  // An absent, non-text or unreadable seed yields a value-initialised Hash32 instead of failing.
  if (text == nullptr) return {};
  return core::parse_identity_key(*text).value_or(core::Hash32{});
}

std::string eligible_words(const authority::SortitionParams& params, std::uint64_t round, std::uint64_t height) {
  // Example: round 2 with delta 20 at height 101 reads "eligible at round 2 of height 101 (40 s
  // after the parent at the earliest)".
  if (round > params.max_round) {
    return "not drawn by round " + std::to_string(params.max_round) + " at height " + std::to_string(height) +
           ": only the unbonded round " + std::to_string(params.unbonded_round) + " is open to it";
  }
  return "eligible at round " + std::to_string(round) + " of height " + std::to_string(height) + " (" +
         std::to_string(round * params.delta_secs) + " s after the parent at the earliest)";
}

}  // namespace

core::Result<core::JsonValue> sortition_view(EngineState& state, std::optional<std::string_view> key,
                                             std::optional<std::uint64_t> height) {
  rpc::RpcClient client(state.settings.rpc);
  // Checked before any request, so a network without a registry costs no node call.
  if (!state.network.registry) {
    return core::fail(core::ErrorKind::Input, state.network.name + " carries no bond registry");
  }
  const core::Address registry = state.network.registry->address;

  auto answer = rpc::sortition(client);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Static so the reference below stays valid; absent params then take every default in read_rule.
  static const core::JsonValue no_params = core::JsonValue::object();
  const core::JsonValue* found_params = answer->find("params");
  const core::JsonValue& params = found_params != nullptr ? *found_params : no_params;

  const std::uint64_t head = member_or(*answer, "head", 0);
  const Rule rule = read_rule(params, head);

  auto identity = identity_key(*answer, key);
  if (!identity) return std::unexpected(std::move(identity.error()));
  // A named height wins, then the node's "next", then head + 1.
  const std::uint64_t draw_height = height ? *height : counted(answer->find("next")).value_or(head + 1);
  const std::uint64_t snapshot = member_or(*answer, "snapshotBlock", 0);
  // The snapshot in quantity form, used both for the bond read and for the balance read.
  const std::string snapshot_quantity = core::to_quantity(core::from_u64(snapshot));

  auto bond_now = rpc::bond_of(client, *identity, "latest");
  if (!bond_now) return std::unexpected(std::move(bond_now.error()));
  auto bond_then = rpc::bond_of(client, *identity, snapshot_quantity);
  if (!bond_then) return std::unexpected(std::move(bond_then.error()));

  core::JsonValue read_call = core::JsonValue::object();
  read_call.set("data", core::JsonValue::string(core::hex_encode(*identity)));
  read_call.set("to", core::JsonValue::string(core::checksum_text(registry)));
  core::JsonValue exit = core::JsonValue::null();
  // The read's failure, or a bond without exit, leaves exit null without failing the view.
  if (auto read = rpc::call(client, read_call)) {
    const std::optional<core::Bond> bond = rpc::bond_or_none(std::move(*read));
    if (bond && bond->exit) exit = core::JsonValue::string(core::checksum_text(*bond->exit));
  }

  core::JsonValue balance_params = core::JsonValue::array();
  balance_params.push(core::JsonValue::string(core::checksum_text(registry)));
  balance_params.push(core::JsonValue::string(snapshot_quantity));
  auto balance = client.request("eth_getBalance", std::move(balance_params));
  if (!balance) return std::unexpected(std::move(balance.error()));
  const std::string* total_text = balance->as_string();
  // A non-text balance answer is taken as zero.
  auto total = core::from_quantity(total_text != nullptr ? *total_text : std::string("0x0"));
  if (!total) return std::unexpected(std::move(total.error()));

  auto bond_at_snapshot = quantity_member(*bond_then, "amount");
  if (!bond_at_snapshot) return std::unexpected(std::move(bond_at_snapshot.error()));
  const core::Hash32 seed = seed_of(*answer);

  // The bond at the snapshot against the registry's balance then drives the share.
  const authority::DrawShare share =
      authority::sortition_chance(*bond_at_snapshot, *total, rule.params.expected, rule.epoch_blocks);
  auto round = authority::sortition_round(rule.params, seed, *identity, share.units, draw_height);
  if (!round) return std::unexpected(std::move(round.error()));

  // The current amount is only shown; the draw uses the snapshot amount.
  auto amount_now = quantity_member(*bond_now, "amount");
  if (!amount_now) return std::unexpected(std::move(amount_now.error()));

  core::JsonValue bond_object = core::JsonValue::object();
  bond_object.set("account", copied(*bond_now, "account"));
  bond_object.set("amount_cvn", core::JsonValue::string(core::format_amount_digits(*amount_now, kCvnDigits)));
  bond_object.set("bonded", copied(*bond_now, "bonded"));
  bond_object.set("exit", std::move(exit));
  bond_object.set("signer", copied(*bond_now, "signer"));

  core::JsonValue draw = core::JsonValue::object();
  draw.set("epoch_blocks", core::JsonValue::number(rule.epoch_blocks));
  draw.set("round0_chance", finite_or_null(share.round0_chance));
  draw.set("round0_heights_per_epoch", finite_or_null(share.round0_heights_per_epoch));
  draw.set("share_percent", core::JsonValue::string(percent_text(share.share)));
  draw.set("units", core::JsonValue::number(share.units));

  core::JsonValue rule_object = core::JsonValue::object();
  rule_object.set("delta_secs", core::JsonValue::number(rule.params.delta_secs));
  rule_object.set("expected", core::JsonValue::number(rule.params.expected));
  rule_object.set("max_round", core::JsonValue::number(rule.params.max_round));
  rule_object.set("sortition_active", copied(*answer, "active"));
  rule_object.set("unbonded_round", core::JsonValue::number(rule.params.unbonded_round));

  core::JsonValue snapshot_object = core::JsonValue::object();
  snapshot_object.set("block", core::JsonValue::number(snapshot));
  snapshot_object.set("bond_cvn",
                      core::JsonValue::string(core::format_amount_digits(*bond_at_snapshot, kCvnDigits)));
  snapshot_object.set("epoch", copied(*answer, "epoch"));
  snapshot_object.set("total_cvn", core::JsonValue::string(core::format_amount_digits(*total, kCvnDigits)));

  core::JsonValue view = core::JsonValue::object();
  view.set("bond_now", std::move(bond_object));
  view.set("chain", core::JsonValue::string(state.network.name));
  view.set("draw", std::move(draw));
  view.set("eligible_round", core::JsonValue::number(*round));
  view.set("eligible_words", core::JsonValue::string(eligible_words(rule.params, *round, draw_height)));
  view.set("head", core::JsonValue::number(head));
  // Taken from the watch view, not from this answer, so it reflects the last watch step.
  view.set("head_unix", core::JsonValue::number(state.watch_view.head_unix));
  view.set("height", core::JsonValue::number(draw_height));
  view.set("key", core::JsonValue::string(core::hex_encode(*identity)));
  // The platform's clock, not a node value.
  view.set("read_unix", core::JsonValue::number(platform::now_unix()));
  view.set("registry", core::JsonValue::string(core::checksum_text(registry)));
  view.set("rule", std::move(rule_object));
  view.set("snapshot", std::move(snapshot_object));
  return view;
}

core::Result<core::JsonValue> draw_route(EngineState& state, const RouteCall& call) {
  std::optional<std::string_view> key;
  if (const core::JsonValue* given = call.body.find("key")) {
    const std::string* text = given->as_string();
    // An empty or non-text key counts as none, so the node's own bondKey is used.
    if (text != nullptr && !text->empty()) key = *text;
  }
  std::optional<std::uint64_t> at;
  // If as_u64 gives none, the height falls back as in sortition_view.
  if (const core::JsonValue* given = call.body.find("at")) at = given->as_u64();
  return sortition_view(state, key, at);
}

}  // namespace engine
