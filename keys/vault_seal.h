#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "keys/vault_file.h"
#include "platform/secure_buffer.h"

namespace keys {

// Sealing a vault's secret under a password: Argon2id (version 0x13) derives a 32-byte key, and
// XChaCha20-Poly1305 encrypts the secret's plaintext with the vault's public part as associated data.
// The vault key and the plaintext live only in wiping buffers, on every path. Thread-safe.

// Key-derivation profiles of new vaults.
inline constexpr std::uint32_t kNormalKdfMemoryKib = 262144;  // 256 MiB
inline constexpr std::uint32_t kNormalKdfPasses = 3;
inline constexpr std::uint32_t kLightKdfMemoryKib = 8192;  // 8 MiB
inline constexpr std::uint32_t kLightKdfPasses = 1;

// What a vault file may ask of the machine: beyond these it is refused before anything is derived.
inline constexpr std::uint32_t kMaxKdfMemoryKib = 4194304;  // 4 GiB
inline constexpr std::uint32_t kMaxKdfPasses = 16;

// The shortest password that seals, in Unicode scalar values.
inline constexpr std::size_t kMinPasswordChars = 8;

// "argon2id", the given costs, one lane and a new 16-byte salt from the system's random source.
[[nodiscard]] KdfParams new_kdf_params(std::uint32_t m_kib, std::uint32_t t);
[[nodiscard]] KdfParams default_kdf_params();  // 256 MiB, 3 passes
[[nodiscard]] KdfParams light_kdf_params();    // 8 MiB, 1 pass

// The 32-byte vault key of `password` (its bytes, neither trimmed nor normalised). Failures, in order:
//   Vault "unknown kdf {}" (the algorithm is not exactly "argon2id");
//   the errors of hex_decode for the salt;
//   Vault "kdf parameters: {}" with "memory cost is too small" (m_kib < 8 or < 8 * p), "time cost is
//     too small", "not enough threads" (p 0), "too many threads" (p > 16777215), "memory cost is too
//     large" (m_kib > 4 GiB), "time cost is too large" (t > 16);
//   Vault "kdf: {}" with "salt is too short" (< 8 bytes), "salt is too long", "password is too long",
//     "memory allocation failed".
// One lane with a 16-byte salt (every vault made here) runs on libsodium; other shapes on libargon2, the
// lanes on at most as many threads as the machine has cores.
[[nodiscard]] core::Result<platform::SecureBuffer> derive_vault_key(std::string_view password, const KdfParams& kdf);

// A new vault: version 1, `kdf` as given, a new 24-byte nonce, the sealed plaintext of `secret`,
// `public_part`, backed_up false. Vault "the password needs at least 8 characters" (counted in Unicode
// scalar values, before anything is derived), the errors of derive_vault_key, Vault "sealing failed".
[[nodiscard]] core::Result<VaultFile> seal_vault(const Secret& secret, std::string_view password,
                                                 const Public& public_part, const KdfParams& kdf);

// The vault's secret. Failures, in order: Vault "vault version {} is not supported", Vault "unknown cipher
// {}", the errors of derive_vault_key (every password is tried, whatever its length), those of hex_decode
// for the nonce and Vault "bad nonce" (not 24 bytes), those of hex_decode for `sealed`, Vault "wrong
// password, or the vault file is damaged" (authentication failed), and the Json errors of parse_secret.
[[nodiscard]] core::Result<Secret> unseal_vault(const VaultFile& vault, std::string_view password);

}  // namespace keys
