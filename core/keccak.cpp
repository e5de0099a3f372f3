/*
 * Computes Keccak-256 by running a sponge around nettle's sha3_permute, with the padding done
 * here. keccak256 absorbs each whole 136-byte block, then one padded final block, permuting after
 * each, and reads the digest from the first four 64-bit lanes. Lanes are little-endian, so
 * big-endian hosts swap bytes going in and coming out. The string_view overload reads its
 * characters as bytes.
 */
#include "core/keccak.h"

#include <bit>
#include <cstring>

#include <nettle/sha3.h>

namespace core {

namespace {

constexpr std::size_t kRate = 136;  // bytes absorbed per permutation: 17 lanes of Keccak-256
constexpr std::size_t kLanes = kRate / 8;

void absorb_block(sha3_state& state, const std::uint8_t* block) {
  for (std::size_t i = 0; i < kLanes; ++i) {
    std::uint64_t lane;
    std::memcpy(&lane, block + 8 * i, 8);
    // Keccak reads each 8-byte group as a little-endian lane, so the swap keeps digests the same
    // on every host.
    if constexpr (std::endian::native == std::endian::big) lane = std::byteswap(lane);
    state.a[i] ^= lane;
  }
}

}  // namespace

Hash32 keccak256(std::span<const std::uint8_t> data) {
  sha3_state state{};
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  for (; left >= kRate; p += kRate, left -= kRate) {
    absorb_block(state, p);
    sha3_permute(&state);
  }
  // Keccak's own padding (0x01 ... 0x80), which Ethereum uses, not SHA-3's 0x06.
  std::uint8_t last[kRate] = {};
  if (left != 0) std::memcpy(last, p, left);
  // For 200 bytes, one block is absorbed whole and left is 64: last[64] gets 0x01 and last[135]
  // gets 0x80. When left is 135, both land on the same byte, giving 0x81. When left is 0, the
  // whole block is padding.
  last[left] = 0x01;
  last[kRate - 1] |= 0x80;
  absorb_block(state, last);
  sha3_permute(&state);
  Hash32 digest;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t lane = state.a[i];
    if constexpr (std::endian::native == std::endian::big) lane = std::byteswap(lane);
    std::memcpy(digest.data() + 8 * i, &lane, 8);
  }
  return digest;
}

Hash32 keccak256(std::string_view data) {
  return keccak256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace core
