#include "authority/hashing.h"

#include <blake3.h>

#include "platform/secure_buffer.h"

namespace authority {

core::Hash32 blake3(std::span<const std::uint8_t> data) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data.data(), data.size());
  core::Hash32 out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  // The hasher buffers input bytes, and some inputs are secrets (an identity key's preimage).
  platform::wipe(&hasher, sizeof hasher);
  return out;
}

}  // namespace authority
