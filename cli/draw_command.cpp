/*
 * Works out where an identity key stands in the node's sortition and prints the result as one JSON
 * report. run_draw asks the node in a fixed order: the chain identity, the sortition answer, the
 * authority state, the key's bond at "latest" and at the snapshot block, the registry's record of
 * the key, and the registry's balance at the snapshot. From those answers it computes the key's
 * share and its eligible round, and compares that round with the node's own reading. The helpers
 * either pull members out of those answers with fallbacks or shape parts of the report. The report
 * is written only after every step that can fail has passed.
 */
#include "cli/draw_command.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "authority/sortition.h"
#include "cli/chain_identity.h"
#include "cli/sortition_reply.h"
#include "core/address.h"
#include "core/amount.h"
#include "core/hex.h"
#include "core/registry.h"
#include "core/shown_text.h"
#include "core/u256.h"
#include "rpc/node_calls.h"

namespace cli {
namespace {

using core::JsonValue;

// Copied word for word into the report's "note" member; the tests compare the whole report text,
// so any change here changes their expected output.
constexpr std::string_view kNote =
    "the share is bond over the bonded total at the snapshot (the last block of epoch e minus 2); a bond posted "
    "now enters the draw two epochs on; a key is paid only when its block is sealed, and hashing decides only "
    "who is paid (the frozen rule set)";

// The digit count passed to format_amount_digits for every CVN amount in the report; the tests'
// 1000 CVN bond is shown as "1000".
constexpr std::size_t kCvnDigits = 6;

// A member copied as the node gave it; null when absent or when `object` is no object.
JsonValue copied(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  // The copy keeps the node's own JSON type, so a boolean stays a boolean; a bond answer without
  // "account" gives null in "bond_now.account".
  return member != nullptr ? *member : JsonValue::null();
}

// A member's text, or "0x0" when it is absent or no text.
std::string_view text_or_zero(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  // Falling back to "0x0" lets a missing amount or seed read as zero through from_quantity instead
  // of failing the draw.
  return member != nullptr && member->is_string() ? std::string_view(*member->as_string()) : "0x0";
}

// --key wins over the node's "bondKey"; errors from parse_identity_key are returned unchanged. In
// the tests a bondKey without "0x" still parses and is reported with the prefix.
core::Result<core::Hash32> drawn_key(const std::optional<std::string>& given, const JsonValue& reply) {
  if (given) return core::parse_identity_key(*given);
  const JsonValue* bond_key = reply.find("bondKey");
  if (bond_key == nullptr || !bond_key->is_string()) {
    return core::fail(core::ErrorKind::Rpc, "the node has no bond key of its own; pass --key");
  }
  return core::parse_identity_key(*bond_key->as_string());
}

// The exit address of the registry's own record of the key; none when it has none or cannot be read, since
// the report stands without it.
std::optional<core::Address> registry_exit(rpc::RpcClient& client, const std::string& registry,
                                           const core::Hash32& key) {
  JsonValue call_object = JsonValue::object();
  call_object.set("to", JsonValue::string(registry));
  call_object.set("data", JsonValue::string(core::hex_encode(core::bond_data(key))));
  // The calldata is bond_data(key). In the tests it is the key's hex alone, sent to the registry
  // with the block "pending".
  auto answer = rpc::call(client, call_object);
  if (!answer) return std::nullopt;
  // Any failure, whether of the call or of the decoding, becomes none, because the exit is the
  // only thing taken from this record.
  auto bond = rpc::bond_or_none(std::move(*answer));
  if (!bond) return std::nullopt;
  return bond->exit;
}

core::Result<core::U256> bonded_total(rpc::RpcClient& client, const std::string& registry,
                                      const std::string& snapshot) {
  // The registry's balance at the snapshot block is the bonded total. A non-string result reads as
  // zero, and bad hex fails: "0xzz" gives "not a hex digit: z".
  auto balance = client.request(
      "eth_getBalance", JsonValue::array({JsonValue::string(registry), JsonValue::string(snapshot)}));
  if (!balance) return std::unexpected(std::move(balance.error()));
  return core::from_quantity(balance->is_string() ? std::string_view(*balance->as_string()) : "0x0");
}

// The node's own eligible round, when the drawn key is the node's and the height is the node's next one.
std::optional<std::uint64_t> node_reading(const Draw& command, const JsonValue& reply, const core::Hash32& key) {
  // Under --at there is no node reading at all, even when the height equals the node's next one
  // (the tests use --at 101).
  if (command.at) return std::nullopt;
  const JsonValue* bond_key = reply.find("bondKey");
  // In the tests an upper-case bondKey still matches, but a bondKey without "0x" gives no reading.
  if (bond_key == nullptr || !bond_key->is_string() || !hex_matches_ignore_case(key, *bond_key->as_string())) {
    return std::nullopt;
  }
  const JsonValue* round = reply.find("eligibleRound");
  // A missing "eligibleRound", or one that is not a u64, gives no reading, and "agrees_with_node"
  // becomes null.
  return round != nullptr ? round->as_u64() : std::nullopt;
}

// The verdict in words. The products are 64-bit and wrap: only a node's absurd values make them wrong.
std::string eligible_words(const authority::SortitionParams& params, std::uint64_t round, std::uint64_t height) {
  // Past max_round only the unbonded round is left. For example, MaxRound 10 at height 102 draws
  // round 11, which gives "not drawn by round 10 ... the unbonded round 17 (340 s ...)", since 17
  // × 20 s = 340.
  if (round > params.max_round) {
    return core::fill("not drawn by round {} at height {}: only the unbonded round {} ({} s after the parent) is "
                      "open to it",
                      {std::to_string(params.max_round), std::to_string(height), std::to_string(params.unbonded_round),
                       std::to_string(params.unbonded_round * params.delta_secs)});
  }
  // The default tests' round 13 with a delta of 20 gives "260 s after the parent".
  return core::fill("eligible at round {} of height {} ({} s after the parent at the earliest)",
                    {std::to_string(round), std::to_string(height), std::to_string(round * params.delta_secs)});
}

// JSON has no NaN or infinity, so those values are written as null.
JsonValue finite_or_null(double value) { return std::isfinite(value) ? JsonValue::floating(value) : JsonValue::null(); }

std::string percent_text(double share) {
  char buffer[400];  // the largest double has 309 digits before the point
  // The share is printed as a percentage with four decimals: 0.123456 gives "12.3456", and 1/65536
  // gives "0.0015".
  std::snprintf(buffer, sizeof buffer, "%.4f", share * 100.0);
  return buffer;
}

// With 1000 CVN of 65 536 000 the tests show units 1, share 1/65536 = 1.52587890625e-05, and
// heights per epoch 0.087890625, which is that chance × 5760.
JsonValue draw_json(const authority::DrawShare& share) {
  JsonValue draw = JsonValue::object();
  draw.set("units", JsonValue::number(share.units));
  draw.set("share", finite_or_null(share.share));
  draw.set("share_percent", JsonValue::string(percent_text(share.share)));
  draw.set("round0_chance", finite_or_null(share.round0_chance));
  draw.set("round0_heights_per_epoch", finite_or_null(share.round0_heights_per_epoch));
  return draw;
}

JsonValue rule_json(const SortitionRule& rule, const JsonValue& reply, const JsonValue& authority) {
  JsonValue out = JsonValue::object();
  // When corvan_authority failed, `authority` is an empty object, so this member is null while
  // "sortition_active" still comes from the sortition answer.
  out.set("authority_active", copied(authority, "active"));
  out.set("sortition_active", copied(reply, "active"));
  out.set("expected", JsonValue::number(rule.params.expected));
  out.set("max_round", JsonValue::number(rule.params.max_round));
  out.set("unbonded_round", JsonValue::number(rule.params.unbonded_round));
  out.set("delta_secs", JsonValue::number(rule.params.delta_secs));
  out.set("epoch_blocks", JsonValue::number(rule.epoch_blocks));
  return out;
}

JsonValue bond_now_json(const JsonValue& bond_now, const core::U256& amount, const std::optional<core::Address>& exit) {
  JsonValue out = JsonValue::object();
  out.set("account", copied(bond_now, "account"));
  out.set("signer", copied(bond_now, "signer"));
  out.set("bonded", copied(bond_now, "bonded"));
  out.set("amount_cvn", JsonValue::string(core::format_amount_digits(amount, kCvnDigits)));
  // The exit is the registry's own record, shown in checksum form. It is null when that record
  // could not be read, and the amount is still shown.
  out.set("exit", exit ? JsonValue::string(core::checksum_text(*exit)) : JsonValue::null());
  return out;
}

}  // namespace

core::Result<void> run_draw(const Draw& command, rpc::RpcClient& client, WalletIo& io) {
  const auto network = chain_identity(client);
  if (!network) return std::unexpected(network.error());
  const auto reply = rpc::sortition(client);
  if (!reply) return std::unexpected(reply.error());
  // A node without the authority call still draws; the report then has no word of it.
  auto authority_answer = rpc::authority_state(client);
  // The empty-object fallback lets the helpers read from this answer without a check.
  const JsonValue authority = authority_answer ? std::move(*authority_answer) : JsonValue::object();

  // Without "params" the tests see the defaults expected 1, max_round 16, unbonded_round 17, delta
  // 20 and epoch_blocks 5760.
  const SortitionRule rule = read_sortition_rule(*reply);
  const auto key = drawn_key(command.key, *reply);
  if (!key) return std::unexpected(key.error());
  // With the tests' head 100 and next 101, the height drawn is 101.
  const std::uint64_t height = command.at ? *command.at : draw_height(*reply, rule.head);
  // The snapshot block as a hex quantity: block 90 gives "0x5a". Both the snapshot bond and the
  // bonded total are asked at it.
  const std::string snapshot = core::to_quantity(core::from_u64(rule.snapshot));

  const auto bond_now = rpc::bond_of(client, *key, "latest");
  if (!bond_now) return std::unexpected(bond_now.error());
  const auto bond_then = rpc::bond_of(client, *key, snapshot);
  if (!bond_then) return std::unexpected(bond_then.error());
  // The registry check comes after both bond calls; the tests expect exactly those two requests to
  // have been sent before the refusal.
  if (!network->registry) {
    return core::fail(core::ErrorKind::Input, core::fill("{} carries no bond registry", {network->name}));
  }
  const std::string registry = core::checksum_text(network->registry->address);
  // The registry record is asked before the balance. The tests expect this request order, with
  // eth_call before eth_getBalance.
  const std::optional<core::Address> exit = registry_exit(client, registry, *key);
  const auto total = bonded_total(client, registry, snapshot);
  if (!total) return std::unexpected(total.error());
  const auto bond = core::from_quantity(text_or_zero(*bond_then, "amount"));
  if (!bond) return std::unexpected(bond.error());
  // A seed that is no 32-byte hex text draws as 32 zero bytes; the report still shows the text received.
  const auto parsed_seed = core::parse_identity_key(text_or_zero(*reply, "seed"));
  const core::Hash32 seed = parsed_seed ? *parsed_seed : core::Hash32{};

  // A bonded total of zero gives share 0 and units 0 in the tests, and the key then falls to the
  // unbonded round 17.
  const authority::DrawShare share = authority::sortition_chance(*bond, *total, rule.params.expected, rule.epoch_blocks);
  // This fails for a max_round of 2^64 − 1, which has no round after it.
  const auto round = authority::sortition_round(rule.params, seed, *key, share.units, height);
  if (!round) return std::unexpected(round.error());
  const std::optional<std::uint64_t> reading = node_reading(command, *reply, *key);
  // This is parsed after the round, so a bad latest amount is reported only after every draw
  // error.
  const auto amount_now = core::from_quantity(text_or_zero(*bond_now, "amount"));
  if (!amount_now) return std::unexpected(amount_now.error());

  JsonValue snapshot_json = JsonValue::object();
  snapshot_json.set("block", JsonValue::number(rule.snapshot));
  snapshot_json.set("epoch", copied(*reply, "epoch"));
  snapshot_json.set("seed", JsonValue::string(std::string(text_or_zero(*reply, "seed"))));
  snapshot_json.set("bond_cvn", JsonValue::string(core::format_amount_digits(*bond, kCvnDigits)));
  snapshot_json.set("total_cvn", JsonValue::string(core::format_amount_digits(*total, kCvnDigits)));

  JsonValue report = JsonValue::object();
  // Null when there is no node reading, rather than false.
  report.set("agrees_with_node", reading ? JsonValue::boolean(*reading == *round) : JsonValue::null());
  report.set("bond_now", bond_now_json(*bond_now, *amount_now, exit));
  report.set("chain", JsonValue::string(network->name));
  report.set("draw", draw_json(share));
  report.set("eligible_round", JsonValue::number(*round));
  report.set("eligible_words", JsonValue::string(eligible_words(rule.params, *round, height)));
  report.set("height", JsonValue::number(height));
  report.set("key", JsonValue::string(core::hex_encode(*key)));
  report.set("node_reading", reading ? JsonValue::number(*reading) : JsonValue::null());
  report.set("note", JsonValue::string(std::string(kNote)));
  report.set("registry", JsonValue::string(registry));
  report.set("rule", rule_json(rule, *reply, authority));
  report.set("snapshot", std::move(snapshot_json));
  // The trailing "\n" ends the pretty report; nothing was written before this point, so a failure
  // above leaves the output empty.
  return io.out.write_line(core::shown_json(core::to_json_pretty(report)) + "\n");
}

}  // namespace cli
