#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "core/bytes.h"
#include "core/envelope.h"
#include "core/error.h"
#include "core/transaction.h"
#include "platform/secure_buffer.h"

namespace keys {

// A key that can sign: the wallet's unlocked key, or anything that stands in for one. Callers take it by
// reference and never learn the secret. Implementations wipe their secret when they are destroyed.
class KeySigner {
 public:
  virtual ~KeySigner() = default;

  // The account address of the key.
  [[nodiscard]] virtual core::Address address() const = 0;
  // An ECDSA signature over `digest` as given (not hashed again): deterministic nonce (RFC 6979), low S,
  // recovery id 0-3. Key "signing failed: signature error" when the facility refuses.
  [[nodiscard]] virtual core::Result<core::Signature> sign_digest(const core::Hash32& digest) const = 0;

 protected:
  KeySigner() = default;
  KeySigner(const KeySigner&) = default;
  KeySigner& operator=(const KeySigner&) = default;
  KeySigner(KeySigner&&) = default;
  KeySigner& operator=(KeySigner&&) = default;
};

// The unlocked wallet key: a secp256k1 secret scalar (non-zero, below the group order), its public point
// and its address. Owns its secret and wipes it when destroyed or moved from. Move-only; one thread only
// (const use from several threads is safe).
class WalletKey final : public KeySigner {
 public:
  WalletKey(WalletKey&&) noexcept = default;
  WalletKey& operator=(WalletKey&&) noexcept = default;
  ~WalletKey() override = default;

  [[nodiscard]] core::Address address() const override { return address_; }
  [[nodiscard]] core::Result<core::Signature> sign_digest(const core::Hash32& digest) const override;

  // The 32-byte big-endian secret scalar, for the callers that must show or store the key.
  [[nodiscard]] std::span<const std::uint8_t, 32> secret() const {
    return std::span<const std::uint8_t, 32>(secret_.data(), 32);
  }
  // The 64 bytes x and y of the public point.
  [[nodiscard]] const std::array<std::uint8_t, 64>& public_key() const { return public_key_; }

 private:
  friend core::Result<WalletKey> key_from_bytes(std::span<const std::uint8_t, 32> secret);
  WalletKey(platform::SecureBuffer secret, const std::array<std::uint8_t, 64>& public_key);

  platform::SecureBuffer secret_;  // 32 bytes
  std::array<std::uint8_t, 64> public_key_{};
  core::Address address_;
};

// A key from its 32-byte big-endian secret scalar. Key "not a valid key: signature error" for zero or a
// value not below the group order.
[[nodiscard]] core::Result<WalletKey> key_from_bytes(std::span<const std::uint8_t, 32> secret);

// A key from hex text: surrounding Unicode white space, an optional "0x"/"0X" and digits of either case.
// The errors of hex_decode (Input "hex of odd length ({})", "not a hex digit: {}"), Key "a private key has
// 32 bytes, not {}", and those of key_from_bytes. The decoded bytes never leave a wiping buffer.
[[nodiscard]] core::Result<WalletKey> key_from_hex(std::string_view text);

// "0x" and the 64 lower-case hex digits of the secret scalar, in a wiping buffer.
[[nodiscard]] platform::SecureBuffer key_to_hex(const WalletKey& key);

// The 65-byte form of message signatures: r, s, then v = 27 + recovery id.
[[nodiscard]] std::array<std::uint8_t, 65> signature_to_bytes(const core::Signature& signature);
// Reads the 65-byte form; v may be 0, 1, 27 or 28. r and s are not range-checked (recover_signer does).
// Input "a signature has 65 bytes, not {}", Input "bad v byte {}".
[[nodiscard]] core::Result<core::Signature> signature_from_bytes(std::span<const std::uint8_t> bytes);

// The EIP-191 (version 0x45) digest of a personal message: keccak256 of 0x19, "Ethereum Signed Message:",
// a line feed, the length in decimal and the message.
[[nodiscard]] core::Hash32 personal_message_digest(std::span<const std::uint8_t> message);
// The signer's signature over personal_message_digest(message); recovery id 0-3 (no 27 added).
[[nodiscard]] core::Result<core::Signature> sign_personal_message(const KeySigner& signer,
                                                                std::span<const std::uint8_t> message);

// keccak256 of the signed encoding of `tx` with `signature`.
[[nodiscard]] core::Hash32 transaction_hash(const core::Transaction& tx, const core::Signature& signature);

// Guarded signing: nothing is signed unless what the person was shown is what the system itself says the
// transaction does. In this order, the first failure ending it:
//   Refused "the transaction is from {} but this signer is {}" (short forms of `from` and of the signer);
//   Refused "what was shown is not what would be signed; the request was changed after it was displayed"
//     unless `shown` equals describe_transaction(tx, from, network) line for line, byte for byte (an
//     empty list never does);
//   the signer's own error from sign_digest, and recover_signer's;
//   Key "the signature does not recover to the signer's address".
// Gives the signature, the raw signed transaction and its hash.
[[nodiscard]] core::Result<core::SignedTx> sign_transaction(const KeySigner& signer, const core::Transaction& tx,
                                                            const core::Address& from, std::string_view network,
                                                            const std::vector<std::string>& shown);

// Whether an unsigned envelope may be signed, in this order: Input "envelope version {} is not
// supported" (not 1), Input "the envelope's chain id does not match its transaction", Refused "the
// envelope's sentences do not describe its transaction".
[[nodiscard]] core::Result<void> check_envelope(const core::UnsignedEnvelope& envelope);

// check_envelope, then sign_transaction of the envelope's transaction, sender, network and sentences;
// their errors unchanged. The answer has version 1 and the envelope's chain id, sender and sentences.
[[nodiscard]] core::Result<core::SignedEnvelope> sign_envelope(const KeySigner& signer,
                                                               const core::UnsignedEnvelope& envelope);

}  // namespace keys
