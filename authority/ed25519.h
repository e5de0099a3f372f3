#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace authority {

// An Ed25519 public key that decodes as a point, ready to check signatures in the plain, cofactorless
// form of RFC 8032. Move-only; thread-compatible (verify may run on many threads at once).
class Ed25519PublicKey {
 public:
  // The key when `encoded` decodes as a point by RFC 8032 section 5.1.3: y below p, a square root of
  // x^2 = (y^2 - 1) / (d y^2 + 1) mod p, and the sign bit clear when x is 0; nullopt otherwise. Points of
  // small or mixed order are keys like any other.
  [[nodiscard]] static std::optional<Ed25519PublicKey> decode(std::span<const std::uint8_t, 32> encoded);

  // True when `signature` (R, then S; 64 bytes) is valid for `message`: S below the group order, and the
  // encoding of [S]B - [k]A equal to R byte for byte, k being SHA-512 of R, the key and the message,
  // reduced. No cofactor; small-order keys and R are not refused on their own.
  [[nodiscard]] bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> signature) const;

  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  Ed25519PublicKey(std::span<const std::uint8_t, 32> encoded, std::unique_ptr<EVP_PKEY, KeyFree> key);

  std::array<std::uint8_t, 32> bytes_{};
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

// True when `encoded` decodes as a point (see Ed25519PublicKey::decode).
[[nodiscard]] bool is_ed25519_point(std::span<const std::uint8_t, 32> encoded);

}  // namespace authority
