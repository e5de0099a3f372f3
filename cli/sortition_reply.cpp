/*
 * Reads the node's sortition answer into a SortitionRule and a draw height, one member at a time.
 * Each member goes through counted and member_or, so a missing or unusable number takes that
 * member's default. hex_matches_ignore_case compares a hex text with a hash without regard to
 * letter case.
 */
#include "cli/sortition_reply.h"

#include <limits>
#include <optional>

#include "core/hex.h"

namespace cli {
namespace {

// Null means the member is absent; otherwise as_u64 decides whether the value counts as a number.
std::optional<std::uint64_t> counted(const core::JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  return value->as_u64();
}

std::uint64_t member_or(const core::JsonValue& object, std::string_view name, std::uint64_t fallback) {
  return counted(object.find(name)).value_or(fallback);
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

SortitionRule read_sortition_rule(const core::JsonValue& reply) {
  static const core::JsonValue no_params = core::JsonValue::object();
  const core::JsonValue* found = reply.find("params");
  // The static empty object stands in for an absent "params", so every params member takes its
  // default; because it is static, the reference stays valid after this function returns.
  const core::JsonValue& params = found != nullptr ? *found : no_params;

  SortitionRule rule;
  rule.params.expected = member_or(params, "Expected", 1);
  rule.params.max_round = member_or(params, "MaxRound", 16);
  rule.params.unbonded_round = member_or(params, "UnbondedRound", 17);
  rule.params.delta_secs = member_or(params, "Delta", 20);
  rule.epoch_blocks = member_or(params, "EpochBlocks", 5760);
  // The head is read before the EpochChanges walk, because the walk compares each entry's Height
  // with it.
  rule.head = member_or(reply, "head", 0);
  rule.snapshot = member_or(reply, "snapshotBlock", 0);

  const core::JsonValue* changes = params.find("EpochChanges");
  if (changes != nullptr && changes->is_array()) {
    for (const core::JsonValue& change : *changes->as_array()) {
      // An entry without a usable Height sits at 2^64 - 1, so it applies only when the head is
      // that value. With head 100 and changes at heights 90 and then 50, both apply and the later
      // entry's EpochBlocks wins.
      const std::uint64_t height = member_or(change, "Height", std::numeric_limits<std::uint64_t>::max());
      if (height > rule.head) continue;
      rule.epoch_blocks = member_or(change, "EpochBlocks", rule.epoch_blocks);
    }
  }
  return rule;
}

std::uint64_t draw_height(const core::JsonValue& reply, std::uint64_t head) {
  // With no usable "next", head 100 gives 101, and head 2^64 - 1 wraps to 0.
  return counted(reply.find("next")).value_or(head + 1);
}

bool hex_matches_ignore_case(const core::Hash32& value, std::string_view text) {
  // The encoding carries "0x" and lower-case digits, so lowering each text character lets "0X" and
  // upper-case digits match as well.
  const std::string expected = core::hex_encode(value);
  if (text.size() != expected.size()) return false;
  bool same = true;
  for (std::size_t i = 0; i < text.size(); ++i) same = same && lower_ascii(text[i]) == expected[i];
  return same;
}

}  // namespace cli
