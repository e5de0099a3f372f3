#pragma once

#include <cstdint>
#include <string_view>

#include "authority/sortition.h"
#include "core/bytes.h"
#include "core/json.h"

namespace cli {

// Reading the node's corvan_sortition answer member by member. A number counts only when it is a JSON
// integer written without a minus sign that fits 64 bits; anything else, an absent member included, takes
// the member's default. Pure functions; thread-safe.

// The draw's rule as the answer sets it.
struct SortitionRule {
  authority::SortitionParams params;  // params' "Expected" (1), "MaxRound" (16), "UnbondedRound" (17), "Delta" (20)
  std::uint64_t epoch_blocks = 0;     // params' "EpochBlocks" (5760), then changed by its "EpochChanges"
  std::uint64_t head = 0;             // "head" (0)
  std::uint64_t snapshot = 0;         // "snapshotBlock" (0)
  friend bool operator==(const SortitionRule&, const SortitionRule&) = default;
};

// The rule of `reply` (any JSON value; a member of something that is not an object counts as absent).
// "EpochChanges", when an array, is walked in its own order: an entry whose "Height" is not above the head
// sets epoch_blocks to its "EpochBlocks" when that is a number by the rule above, and leaves it otherwise;
// an entry without a usable "Height" (or no object at all) stands at height 2^64 - 1. The last entry that
// applies wins, whatever the order of the heights.
[[nodiscard]] SortitionRule read_sortition_rule(const core::JsonValue& reply);

// The height to draw for: the answer's "next" when it is a number by the rule above, else head + 1
// (wrapping).
[[nodiscard]] std::uint64_t draw_height(const core::JsonValue& reply, std::uint64_t head);

// Whether `text` is "0x" and the 64 lower-case hex digits of `value`, ASCII letters compared without case.
[[nodiscard]] bool hex_matches_ignore_case(const core::Hash32& value, std::string_view text);

}  // namespace cli
