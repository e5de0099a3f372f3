#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "keys/key_signer.h"
#include "platform/secure_buffer.h"

namespace keys {

// Recovery words (BIP-39, English list) and the account key they give (BIP-32 at m/44'/60'/0'/0/index).
// Every secret made on the way (entropy, word indices, the normalised phrase, the seed, intermediate keys
// and chain codes) lives in wiping buffers and is wiped before return, on failure paths too.
// All functions are thread-safe.

// 24 new words from 32 bytes of the system's random source, joined by single spaces.
[[nodiscard]] platform::SecureBuffer new_phrase();

// The canonical form of typed or pasted words: split on runs of Unicode white space, each word lower-cased
// with the full Unicode mapping (so U+212A KELVIN SIGN gives "k" while U+0130 does not give "i"), joined by
// single spaces. Then checked as a BIP-39 English phrase.
// Input "{} words: a phrase has 12, 15, 18, 21 or 24";
// Input "the words are not a valid phrase: one is misspelt or the order is wrong".
[[nodiscard]] core::Result<platform::SecureBuffer> normalize_phrase(std::string_view text);

// The 32-byte secret key at m/44'/60'/0'/0/index of the phrase's BIP-39 seed (empty passphrase).
// The errors of normalize_phrase; Key "derivation path: invalid child number" for an index of 2^31 or
// more; Key "derivation: {}" and "derived key: {}" when BIP-32 meets a key outside the group (never seen
// in practice).
[[nodiscard]] core::Result<platform::SecureBuffer> derive_phrase_key(std::string_view text, std::uint32_t index);

// derive_phrase_key made into a WalletKey; its errors.
[[nodiscard]] core::Result<WalletKey> key_from_phrase(std::string_view text, std::uint32_t index);

}  // namespace keys
