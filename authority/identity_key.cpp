#include "authority/identity_key.h"

#include <sodium.h>

#include <string>

#include "authority/hashing.h"
#include "core/hex.h"
#include "core/unicode.h"

namespace authority {
namespace {

constexpr std::string_view kBondPkTag = "CorvanHash/R0A/bond-pk";

}  // namespace

core::Result<platform::SecureBuffer> parse_secret32(std::string_view text) {
  auto secret = core::hex_decode_secret(core::trim_unicode(text));
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (secret->size() != 32) {
    return core::fail(core::ErrorKind::Input,
                      core::fill("a 32-byte secret has 32 bytes, not {}", {std::to_string(secret->size())}));
  }
  return secret;
}

platform::SecureBuffer bond_pk_preimage(std::span<const std::uint8_t, 32> sk) {
  platform::SecureBuffer preimage;
  preimage.reserve(1 + kBondPkTag.size() + sk.size());
  preimage.push_back(static_cast<std::uint8_t>(kBondPkTag.size()));
  preimage.append(kBondPkTag);
  preimage.append(sk);
  return preimage;
}

core::Hash32 identity_of_secret(std::span<const std::uint8_t, 32> sk) {
  const platform::SecureBuffer preimage = bond_pk_preimage(sk);
  return blake3(preimage.bytes());
}

std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
  if (sodium_init() < 0) core::internal_failure("libsodium could not start");
  platform::SecureBuffer hash(crypto_hash_sha512_BYTES);  // its first half becomes the secret scalar
  crypto_hash_sha512(hash.data(), seed.data(), seed.size());
  hash[0] &= 248;
  hash[31] &= 127;
  hash[31] |= 64;
  std::array<std::uint8_t, 32> public_key{};
  // A clamped scalar is a multiple of 8 below 2^255 and never a multiple of the group order, so the
  // product is never the identity, the one case this call refuses.
  if (crypto_scalarmult_ed25519_base_noclamp(public_key.data(), hash.data()) != 0) {
    core::internal_failure("an Ed25519 public key could not be computed");
  }
  return public_key;
}

}  // namespace authority
