#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "keys/vault_file.h"
#include "platform/secure_buffer.h"

namespace keys {

// The JSON text of a vault's sealed plaintext. Written and read here, over wiping buffers only: a general
// JSON library would leave unwiped copies of the secret in its tree and its output. Thread-safe.

// {"kind":"phrase"|"key","text":"..."}: compact, the text escaped as in the vault file.
[[nodiscard]] platform::SecureBuffer secret_plaintext(const Secret& secret);

// Reads a Secret by the vault's reading rules: an object (members in any order, unknown ones skipped,
// "duplicate field `{}`", "missing field `{}`") or an array of the two values ("invalid length {},
// expected struct Secret with 2 elements"; a third value is "trailing characters"); anything else is
// "invalid type: {}, expected struct Secret". The kind is "phrase", "key", or {"phrase": null} /
// {"key": null}; any other text is "unknown variant `{}`, expected `phrase` or `key`". Json errors with the
// position of the fault. Descriptions of found strings never quote them: the plaintext is secret.
// Every partly read text is wiped before it is freed.
[[nodiscard]] core::Result<Secret> parse_secret(std::span<const std::uint8_t> plaintext);

}  // namespace keys
