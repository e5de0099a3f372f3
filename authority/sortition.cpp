#include "authority/sortition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "authority/hashing.h"

namespace authority {
namespace {

constexpr std::string_view kLotTag = "CorvanHash/R0A/lot";
constexpr std::uint64_t kMaxUnits = 65536;

void put_le64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint64_t sortition_units(const core::U256& bond, const core::U256& total) {
  core::U256 divisor;  // total >> 16: the bytes move two places toward the end
  std::copy(total.bytes.begin(), total.bytes.end() - 2, divisor.bytes.begin() + 2);
  if (core::is_zero(divisor) || core::is_zero(bond)) return 0;
  const core::U256 quotient = core::div_rem(bond, divisor).quotient;
  const auto small = core::to_u64(quotient);
  if (!small || *small > kMaxUnits) return kMaxUnits;
  return *small;
}

core::Hash32 sortition_lot(std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t, 32> key,
                           std::uint64_t try_index, std::uint64_t height) {
  std::array<std::uint8_t, 18 + 32 + 32 + 8 + 8> preimage{};
  auto* at = std::copy(kLotTag.begin(), kLotTag.end(), preimage.data());
  at = std::copy(seed.begin(), seed.end(), at);
  at = std::copy(key.begin(), key.end(), at);
  put_le64(at, try_index);
  put_le64(at + 8, height);
  return blake3(preimage);
}

core::Result<std::uint64_t> sortition_round(const SortitionParams& params, std::span<const std::uint8_t, 32> seed,
                                            std::span<const std::uint8_t, 32> key, std::uint64_t units,
                                            std::uint64_t height) {
  // "Not drawn" is max_round + 1, which would wrap to 0 and read as drawn in round 0.
  if (params.max_round == UINT64_MAX) {
    return core::fail(core::ErrorKind::Rpc,
                      core::fill("the node's max_round {} is out of range", {std::to_string(params.max_round)}));
  }
  const std::uint64_t not_drawn = params.max_round + 1;
  if (units == 0) return not_drawn;

  core::Hash32 least = sortition_lot(seed, key, 0, height);
  for (std::uint64_t t = 1; t < units; ++t) {
    const core::Hash32 lot = sortition_lot(seed, key, t, height);
    if (lot < least) least = lot;  // byte-wise order is the big-endian numeric order; ties keep the earlier
  }

  for (std::uint64_t round = 0;;) {
    // expected x 2^round > 65535, exactly: the threshold would lie above every lot.
    if (params.expected > (std::uint64_t{65535} >> round)) return round;
    const auto scaled = static_cast<std::uint16_t>(params.expected << round);
    core::Hash32 threshold{};
    threshold[0] = static_cast<std::uint8_t>(scaled >> 8);
    threshold[1] = static_cast<std::uint8_t>(scaled);
    if (least < threshold) return round;
    ++round;
    if (round == not_drawn) return not_drawn;
    if (round == 64) return 64;  // only an expected of 0 gets here
  }
}

DrawShare sortition_chance(const core::U256& bond, const core::U256& total, std::uint64_t expected,
                           std::uint64_t epoch_blocks) {
  DrawShare draw;
  draw.units = sortition_units(bond, total);
  draw.share = core::is_zero(total) ? 0.0 : core::as_f64(bond) / core::as_f64(total);
  // Two roundings, in this order: the product, then the sum (the build forbids contracting them).
  double base = static_cast<double>(expected) * -0x1p-16;
  base = base + 1.0;
  // Above an expected of 65536 the base would go negative and the "chance" leave [0, 1]: every unit
  // wins round 0 then.
  if (base < 0.0) base = 0.0;
  draw.round0_chance = 1.0 - std::pow(base, static_cast<double>(draw.units));
  draw.round0_heights_per_epoch = static_cast<double>(epoch_blocks) * draw.round0_chance;
  return draw;
}

}  // namespace authority
