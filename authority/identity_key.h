#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.h"
#include "core/error.h"
#include "platform/secure_buffer.h"

namespace authority {

// 32-byte secrets, the identity keys named by them, and the Ed25519 keys they seed. Pure functions;
// thread-safe.

// A 32-byte value from text: trimmed of Unicode white space, then hex ("0x"/"0X" optional, digits of
// either case). The errors of core::hex_decode unchanged; Input "a 32-byte secret has 32 bytes, not {}"
// with the number of bytes decoded. The result is 32 bytes in a wiping buffer, since it is usually a secret.
[[nodiscard]] core::Result<platform::SecureBuffer> parse_secret32(std::string_view text);

// The 55 bytes hashed into an identity key: 22 (the tag's length), "CorvanHash/R0A/bond-pk", sk.
[[nodiscard]] platform::SecureBuffer bond_pk_preimage(std::span<const std::uint8_t, 32> sk);

// The identity key G(sk): BLAKE3 of bond_pk_preimage(sk).
[[nodiscard]] core::Hash32 identity_of_secret(std::span<const std::uint8_t, 32> sk);

// The Ed25519 public key (RFC 8032 compressed point) of a 32-byte seed; the seed's hash and the secret
// scalar are wiped before it returns.
[[nodiscard]] std::array<std::uint8_t, 32> ed25519_public_key(std::span<const std::uint8_t, 32> seed);

}  // namespace authority
