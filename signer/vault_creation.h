#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "keys/vault_file.h"
#include "platform/environment.h"
#include "signer/session.h"

namespace signer {

// The environment variable whose presence, with any value that is valid UTF-8 (the empty value
// included), makes new vaults use the light key derivation (8 MiB, one pass) instead of the normal one.
inline constexpr std::string_view kLightKdfVariable = "CORVAN_SIGNER_LIGHT_KDF";

// Whether `environment` asks for the light profile now; read afresh at every call.
[[nodiscard]] bool light_kdf_requested(const platform::Environment& environment);

// Makes a new vault from `secret` (taken over; its text is wiped on every path) sealed under `password`,
// writes it to the session's vault path, and on success makes it the session's vault (backed_up false)
// with its key unlocked; a previous key is wiped. Result {"address": checksum text}.
// Failures, in order, each leaving the session as it was: Input "no vault path: send open first"; the
// errors of key_from_hex / key_from_phrase (so a bad key is refused before the password is looked at);
// those of seal_vault ("the password needs at least 8 characters" among them); the Io errors of writing.
[[nodiscard]] core::Result<core::JsonValue> create_vault(SignerSession& session, const SignerPlatform& platform,
                                                         keys::Secret secret, std::string_view password,
                                                         std::optional<std::uint64_t> chain_id);

// The wallet key that a secret yields: key_from_hex of a key's text, key_from_phrase at index 0 of words.
[[nodiscard]] core::Result<keys::WalletKey> key_of_secret(const keys::Secret& secret);

}  // namespace signer
