/*
 * Checks the sortition functions against fixed expectations: draw units from bond and total, one
 * lot's hash, the first eligible round for two seed/key pairs, the edge rounds around an expected
 * of 0, a large expected and the max_round limits, and the round-0 chance with its clamp. Small
 * helpers build 256-bit powers of two and 32-byte seeds and keys that are either constant or
 * counting. Each table runs its cases under SCOPED_TRACE, so a failure names the case that broke.
 */
#include "authority/sortition.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "core/hex.h"

namespace authority {
namespace {

using core::U256;

// U256 bytes are big-endian, with index 31 least significant, so bit `bits` lands in byte 31 -
// bits / 8 at position bits % 8; pow2(32), for example, sets byte 27 to 0x01. Only bits below 256
// index inside the array.
U256 pow2(unsigned bits) {
  U256 v;
  v.bytes[31 - bits / 8] = static_cast<std::uint8_t>(1u << (bits % 8));
  return v;
}

std::array<std::uint8_t, 32> filled(std::uint8_t byte) {
  std::array<std::uint8_t, 32> a;
  a.fill(byte);
  return a;
}

// The bytes wrap modulo 256; counting(0) gives 0..31 and counting(32) gives 32..63, so the second
// seed and key differ from each other.
std::array<std::uint8_t, 32> counting(std::uint8_t from) {
  std::array<std::uint8_t, 32> a;
  for (std::size_t i = 0; i < 32; ++i) a[i] = static_cast<std::uint8_t>(from + i);
  return a;
}

TEST(SortitionUnitsTest, DividesByTheTotalShiftedAndCaps) {
  struct Case {
    U256 bond, total;
    std::uint64_t units;
    const char* why;
  };
  // Traces: total 65536 gives divisor 1, so a bond of 65536 yields a quotient of exactly the cap;
  // total 2^32 gives divisor 2^16, so 3 x 2^16 yields 3 and 4 x 2^16 - 1 rounds down to 3.
  const Case cases[] = {
      {core::from_u64(1000000), core::from_u64(65535), 0, "a total below 65536 gives no units"},
      {core::from_u64(0), pow2(32), 0, "no bond"},
      {core::from_u64(65536), core::from_u64(65536), 65536, "bond equal to total: the quotient is capped there"},
      {pow2(200), pow2(200), 65536, "bond equal to a large total"},
      {core::from_u64(3 * 65536), pow2(32), 3, "total 2^32, bond 3 x 2^16"},
      {core::from_u64(4 * 65536 - 1), pow2(32), 3, "rounded down"},
      {core::from_u64(65537), core::from_u64(65536), 65536, "65537 is capped to 65536"},
      {core::u256_max(), core::from_u64(65536), 65536, "a quotient beyond 64 bits is capped too"},
      {core::from_u64(1), core::from_u64(131071), 1, "divisor 1 (131071 >> 16)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sortition_units(c.bond, c.total), c.units);
  }
}

TEST(SortitionLotTest, HashesTheTaggedTry) {
  // b3sum of "CorvanHash/R0A/lot", 32 x 0x5e, 32 x 0x4b, 3 and 1000 as 64-bit little-endian.
  EXPECT_EQ(core::hex_encode(sortition_lot(filled(0x5e), filled(0x4b), 3, 1000)),
            "0x39d48c6058492401588f818c54ed632726de726aa8a9afbdc1c0024090f876bb");
}

// Expected rounds from a Python transcription of the draw over b3sum's lots.
TEST(SortitionRoundTest, FirstEligibleRound) {
  struct Case {
    bool second_key;
    std::uint64_t units, height, expected, max_round, round;
  };
  // The max_round pairs show the cut-off: with expected 1 the key is drawn in round 12 under
  // max_round 20, but max_round 5 returns the not-drawn answer 6; expected 100 likewise gives 5,
  // or 4 under max_round 3.
  const Case cases[] = {
      {false, 1, 1000, 1, 20, 12},     {false, 1, 1000, 1, 5, 6},       {false, 1, 1000, 100, 20, 5},
      {false, 1, 1000, 100, 3, 4},     {false, 1, 1001, 3000, 20, 3},   {false, 7, 1001, 1, 20, 13},
      {false, 7, 1001, 100, 20, 7},    {false, 40, 1001, 1, 20, 10},    {false, 40, 1001, 100, 20, 4},
      {true, 1, 1000, 1, 20, 16},      {true, 1, 1000, 3000, 20, 4},    {true, 7, 1001, 3000, 20, 1},
      {true, 40, 1000, 1, 20, 11},     {true, 40, 1000, 3000, 20, 0},   {true, 1, 1000, 65535, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.second_key << " units " << c.units << " height " << c.height
                                    << " expected " << c.expected << " max_round " << c.max_round);
    // The first pair is the same seed and key as the lot test; the second uses the counting
    // arrays.
    const auto seed = c.second_key ? counting(0) : filled(0x5e);
    const auto key = c.second_key ? counting(32) : filled(0x4b);
    // Only expected and max_round are read by sortition_round; unbonded_round and delta_secs stay
    // 0.
    const SortitionParams params{c.expected, c.max_round, 0, 0};
    const auto round = sortition_round(params, seed, key, c.units, c.height);
    ASSERT_TRUE(round.has_value()) << round.error().message;
    EXPECT_EQ(*round, c.round);
  }
}

TEST(SortitionRoundTest, EdgeRounds) {
  struct Case {
    std::uint64_t units, expected, max_round, round;
    const char* why;
  };
  // With 0 units, max_round + 1 is returned before any lot is hashed, so 70000 still gives 1.
  // Expected 0 makes a zero threshold that no lot beats, so the loop climbs until it reaches
  // not_drawn (21) or 64; with max_round 63 both limits are hit together. An expected of 65536
  // exceeds 65535 >> 0, so round 0 is returned at once.
  const Case cases[] = {
      {0, 1, 20, 21, "no units: never drawn"},
      {0, 70000, 0, 1, "no units, even when every lot would win"},
      {5, 0, 20, 21, "expected 0 never draws"},
      {5, 0, 64, 64, "expected 0 stops at 64"},
      {5, 0, 1000, 64, "expected 0 stops at 64 below a larger max_round"},
      {5, 0, 63, 64, "max_round 63: not drawn is 64 as well"},
      {5, 65536, 20, 0, "expected x 2^0 above 65535: round 0 at once"},
      {5, UINT64_MAX, 20, 0, "the largest expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto round = sortition_round({c.expected, c.max_round, 0, 0}, filled(1), filled(2), c.units, 7);
    ASSERT_TRUE(round.has_value());
    EXPECT_EQ(*round, c.round);
  }
  // expected 1 always draws by round 16 (2^16 > 65535), whatever the lots.
  for (std::uint64_t height = 0; height < 50; ++height) {
    // At round 16, 65535 >> 16 is 0 and expected 1 exceeds it, so round 16 returns without a
    // comparison; not_drawn 21 lies beyond it and cannot cut in first.
    const auto round = sortition_round({1, 20, 0, 0}, filled(3), filled(4), 1, height);
    ASSERT_TRUE(round.has_value());
    EXPECT_LE(*round, 16u);
  }
}

TEST(SortitionRoundTest, RefusesAMaxRoundWhoseNotDrawnAnswerWraps) {
  // max_round + 1 would wrap to 0 and read as drawn in round 0; refused before the no-units shortcut.
  for (const std::uint64_t units : {std::uint64_t{0}, std::uint64_t{3}}) {
    const auto round = sortition_round({1, UINT64_MAX, 0, 0}, filled(1), filled(2), units, 7);
    ASSERT_FALSE(round.has_value());
    EXPECT_EQ(round.error().kind, core::ErrorKind::Rpc);
    EXPECT_EQ(core::error_text(round.error()), "node: the node's max_round 18446744073709551615 is out of range");
  }
  // UINT64_MAX - 1 is the largest accepted max_round; its not-drawn answer is UINT64_MAX, which 0
  // units return directly.
  const auto largest = sortition_round({0, UINT64_MAX - 1, 0, 0}, filled(1), filled(2), 0, 7);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(*largest, UINT64_MAX);
}

TEST(SortitionChanceTest, ShareAndRoundZeroChance) {
  // Expected figures from Python's float arithmetic and math.pow.
  const DrawShare none = sortition_chance(core::from_u64(5), core::from_u64(0), 1, 1000);
  EXPECT_EQ(none.units, 0u);
  EXPECT_EQ(none.share, 0.0);
  EXPECT_EQ(none.round0_chance, 0.0);
  EXPECT_EQ(none.round0_heights_per_epoch, 0.0);

  // The base is 1 - 1/65536 raised to 65536 units; with 0 epoch blocks the heights figure is 0.
  const DrawShare whole = sortition_chance(core::from_u64(65536), core::from_u64(65536), 1, 0);
  EXPECT_EQ(whole.units, 65536u);
  EXPECT_EQ(whole.share, 1.0);
  EXPECT_NEAR(whole.round0_chance, 0.632123365543799, 1e-15);  // 1 - (65535/65536)^65536

  // Divisor 2^16 gives 3 units; the chance is 1 - (1 - 100/65536)^3, and 1000 epoch blocks scale
  // it to the heights figure.
  const DrawShare third = sortition_chance(core::from_u64(3 * 65536), pow2(32), 100, 1000);
  EXPECT_EQ(third.units, 3u);
  EXPECT_EQ(third.share, 3.0 / 65536);
  EXPECT_NEAR(third.round0_chance, 0.004570655352154063, 1e-17);
  EXPECT_NEAR(third.round0_heights_per_epoch, 4.570655352154063, 1e-14);
}

TEST(SortitionChanceTest, StaysAProbabilityForLargeExpected) {
  // Above 65536 the base 1 - expected/65536 would be negative: 1.125 was seen for 2 units.
  struct Case {
    std::uint64_t bond, expected;
    double chance;
  };
  // Each expected of 65536 or more clamps the base to 0, so pow(0, units) = 0 and the chance is
  // exactly 1 for any unit count of at least 1; a bond of 0 gives 0 units, where pow(0, 0) = 1
  // makes the chance 0.
  const Case cases[] = {
      {2 * 65536, 65536 + 16384, 1.0},
      {3 * 65536, 200000, 1.0},
      {2 * 65536, UINT64_MAX, 1.0},
      {2 * 65536, 65536, 1.0},
      {0, 200000, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const DrawShare draw = sortition_chance(core::from_u64(c.bond), pow2(32), c.expected, 10);
    EXPECT_EQ(draw.round0_chance, c.chance);
    // 10 x 1.0 and 10 x 0.0 are exact in double, so equality holds.
    EXPECT_EQ(draw.round0_heights_per_epoch, 10 * c.chance);
  }
}

}  // namespace
}  // namespace authority
