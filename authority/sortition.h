#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "core/error.h"
#include "core/u256.h"

namespace authority {

// The lottery that decides from which round a bonded identity key may propose a block at a height.
// Pure functions; thread-safe.

// The node's sortition parameters, as its corvan_sortition answer gives them.
struct SortitionParams {
  std::uint64_t expected = 0;        // scales every round's threshold
  std::uint64_t max_round = 0;       // the last round in which a bonded key can be drawn
  std::uint64_t unbonded_round = 0;  // the round open to keys without a bond
  std::uint64_t delta_secs = 0;      // seconds between rounds, counted from the parent block
  friend bool operator==(const SortitionParams&, const SortitionParams&) = default;
};

// A key's share of the draw and its chance in round 0.
struct DrawShare {
  std::uint64_t units = 0;
  double share = 0.0;
  double round0_chance = 0.0;
  double round0_heights_per_epoch = 0.0;
};

// The key's draw units: bond / (total >> 16), rounded down and capped at 65536; 0 when the bond is 0 or
// the total is below 65536.
[[nodiscard]] std::uint64_t sortition_units(const core::U256& bond, const core::U256& total);

// One try's lot: BLAKE3 of "CorvanHash/R0A/lot", the seed, the key, the try index and the height (the
// two numbers 64-bit little-endian). Lots compare as 256-bit big-endian numbers.
[[nodiscard]] core::Hash32 sortition_lot(std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t, 32> key,
                                         std::uint64_t try_index, std::uint64_t height);

// The first round in which the key may propose at `height`: the least lot of its `units` tries is
// compared with a threshold of expected x 2^round / 65536 of the lot space, doubling each round.
// max_round + 1 means that no bonded round draws it (always so for 0 units); 64 is the last answer when
// expected is 0. Rpc "the node's max_round {} is out of range" for a max_round of 2^64 - 1, whose
// "not drawn" answer does not fit 64 bits.
[[nodiscard]] core::Result<std::uint64_t> sortition_round(const SortitionParams& params,
                                                          std::span<const std::uint8_t, 32> seed,
                                                          std::span<const std::uint8_t, 32> key, std::uint64_t units,
                                                          std::uint64_t height);

// The units, the key's share of the bonded total (0 when the total is 0), the chance that at least one
// unit wins round 0, 1 - (1 - expected / 65536)^units (1 for an expected of 65536 or more and at least
// one unit), and that chance times the heights of an epoch.
[[nodiscard]] DrawShare sortition_chance(const core::U256& bond, const core::U256& total, std::uint64_t expected,
                                         std::uint64_t epoch_blocks);

}  // namespace authority
