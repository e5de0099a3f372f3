/*
 * Turns a 32-byte secp256k1 secret into a signing key and signs with it. key_from_hex decodes text
 * into a wiping buffer and hands it to key_from_bytes, which validates the scalar, derives the
 * public point and builds a WalletKey whose constructor computes the address. Signing goes through
 * the KeySigner interface, so sign_transaction and sign_personal_message accept any signer.
 * sign_transaction checks the sender and the shown sentences before signing, and recovers the
 * signer from the signature before releasing raw bytes. sign_envelope runs check_envelope before
 * sign_transaction, and every secp256k1 call shares the context from signing_context().
 */
#include "keys/key_signer.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/display.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "core/unicode.h"
#include "keys/signing_context.h"

namespace keys {

using core::Address;
using core::address_of_public_key;
using core::Bytes;
using core::describe_transaction;
using core::ErrorKind;
using core::fail;
using core::fill;
using core::Hash32;
using core::hex_decode_secret;
using core::keccak256;
using core::recover_signer;
using core::Result;
using core::short_address;
using core::Signature;
using core::signed_bytes;
using core::SignedEnvelope;
using core::SignedTx;
using core::Transaction;
using core::tx_chain_id;
using core::UnsignedEnvelope;

// Members initialise in declaration order (secret_, public_key_, address_), so address_ reads the
// already-copied public_key_; moving address_ above public_key_ in the header would hash an unset
// array.
WalletKey::WalletKey(platform::SecureBuffer secret, const std::array<std::uint8_t, 64>& public_key)
    : secret_(std::move(secret)), public_key_(public_key), address_(address_of_public_key(public_key_)) {}

Result<Signature> WalletKey::sign_digest(const Hash32& digest) const {
  // The library's default nonce is RFC 6979 with HMAC-SHA-256 and no extra data; it normalises s to the
  // lower half and flips the recovery id's parity bit when it does.
  secp256k1_ecdsa_recoverable_signature raw;
  // The constructor is private and reached through key_from_bytes, which has already verified the
  // scalar, so a refusal here is reported as a Key error instead of being assumed impossible.
  if (secp256k1_ecdsa_sign_recoverable(signing_context(), &raw, digest.data(), secret_.data(), nullptr,
                                       nullptr) != 1) {
    return fail(ErrorKind::Key, "signing failed: signature error");
  }
  // The compact form is r then s, each 32 big-endian bytes; the serializer also writes the
  // recovery id into recovery_id.
  std::array<std::uint8_t, 64> compact{};
  int recovery_id = 0;
  if (secp256k1_ecdsa_recoverable_signature_serialize_compact(signing_context(), compact.data(), &recovery_id,
                                                              &raw) != 1) {
    return fail(ErrorKind::Key, "signing failed: signature error");
  }
  Signature signature;
  // Bytes 0-31 of the compact form become r and bytes 32-63 become s.
  std::copy_n(compact.begin(), 32, signature.r.begin());
  std::copy_n(compact.begin() + 32, 32, signature.s.begin());
  // The library gives a recovery id of 0 to 3, so the narrowing cast loses nothing.
  signature.recovery_id = static_cast<std::uint8_t>(recovery_id);
  return signature;
}

Result<WalletKey> key_from_bytes(std::span<const std::uint8_t, 32> secret) {
  const secp256k1_context* context = signing_context();
  secp256k1_pubkey point;
  // seckey_verify rejects zero and any value at or above the group order before pubkey_create
  // runs; both failures give one message, so 64 zero digits, the group order and 64 'f' digits all
  // read "not a valid key: signature error".
  if (secp256k1_ec_seckey_verify(context, secret.data()) != 1 ||
      secp256k1_ec_pubkey_create(context, &point, secret.data()) != 1) {
    return fail(ErrorKind::Key, "not a valid key: signature error");
  }
  std::array<std::uint8_t, 65> uncompressed{};
  std::size_t length = uncompressed.size();
  // length starts at the buffer size, as the library expects; the uncompressed form is a prefix
  // byte followed by x and y.
  secp256k1_ec_pubkey_serialize(context, uncompressed.data(), &length, &point, SECP256K1_EC_UNCOMPRESSED);
  std::array<std::uint8_t, 64> xy{};
  // Skipping the prefix byte leaves exactly the 64 coordinate bytes that WalletKey stores.
  std::copy(uncompressed.begin() + 1, uncompressed.end(), xy.begin());
  return WalletKey(platform::SecureBuffer(secret), xy);
}

Result<WalletKey> key_from_hex(std::string_view text) {
  // Decoding errors pass through unchanged, so their kind and text stay those of the hex decoder.
  auto bytes = hex_decode_secret(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Length is checked after decoding: 62 hex digits decode to 31 bytes and give "not 31", and
  // empty text gives "not 0".
  if (bytes->size() != 32) {
    return fail(ErrorKind::Key, fill("a private key has 32 bytes, not {}", {std::to_string(bytes->size())}));
  }
  return key_from_bytes(std::span<const std::uint8_t, 32>(bytes->data(), 32));
}

platform::SecureBuffer key_to_hex(const WalletKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  platform::SecureBuffer out;
  out.reserve(66);
  out.append(std::string_view("0x"));
  // Each byte becomes two digits, high nibble first, so 0x4f gives "4f"; the 32 bytes and "0x"
  // fill the 66 reserved characters and the buffer never grows.
  for (const std::uint8_t byte : key.secret()) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

std::array<std::uint8_t, 65> signature_to_bytes(const Signature& signature) {
  std::array<std::uint8_t, 65> out{};
  std::copy(signature.r.begin(), signature.r.end(), out.begin());
  std::copy(signature.s.begin(), signature.s.end(), out.begin() + 32);
  // Recovery id 0 is written as 27 and 1 as 28.
  out[64] = static_cast<std::uint8_t>(27 + signature.recovery_id);
  return out;
}

Result<Signature> signature_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 65) {
    return fail(ErrorKind::Input, fill("a signature has 65 bytes, not {}", {std::to_string(bytes.size())}));
  }
  const std::uint8_t v = bytes[64];
  Signature signature;
  // Both the bare (0/1) and offset (27/28) forms are read; 2, 29, 255 and every other value are
  // refused before r and s are copied.
  if (v == 0 || v == 27) {
    signature.recovery_id = 0;
  } else if (v == 1 || v == 28) {
    signature.recovery_id = 1;
  } else {
    return fail(ErrorKind::Input, fill("bad v byte {}", {std::to_string(v)}));
  }
  std::copy_n(bytes.begin(), 32, signature.r.begin());
  std::copy_n(bytes.begin() + 32, 32, signature.s.begin());
  return signature;
}

Hash32 personal_message_digest(std::span<const std::uint8_t> message) {
  Bytes prefixed;
  // The literal is split because "\x19E" would be read as one longer hex escape. For a 5-byte
  // message the header ends in "\n5", and for an empty message it ends in "\n0".
  const std::string header = std::string("\x19" "Ethereum Signed Message:\n") + std::to_string(message.size());
  prefixed.reserve(header.size() + message.size());
  prefixed.insert(prefixed.end(), header.begin(), header.end());
  prefixed.insert(prefixed.end(), message.begin(), message.end());
  return keccak256(prefixed);
}

Result<Signature> sign_personal_message(const KeySigner& signer, std::span<const std::uint8_t> message) {
  // The digest is signed as is, and the recovery id keeps its bare 0-3 form.
  return signer.sign_digest(personal_message_digest(message));
}

Hash32 transaction_hash(const Transaction& tx, const Signature& signature) {
  return keccak256(signed_bytes(tx, signature));
}

Result<SignedTx> sign_transaction(const KeySigner& signer, const Transaction& tx, const Address& from,
                                  std::string_view network, const std::vector<std::string>& shown) {
  const Address own = signer.address();
  // The sender check comes first, so a wrong sender is refused even when the sentences are right
  // for that sender.
  if (from != own) {
    return fail(ErrorKind::Refused,
                fill("the transaction is from {} but this signer is {}", {short_address(from), short_address(own)}));
  }
  // The sentences are generated again and compared as whole vectors, so any changed character,
  // line count or order refuses.
  if (describe_transaction(tx, from, network) != shown) {
    return fail(ErrorKind::Refused,
                "what was shown is not what would be signed; the request was changed after it was displayed");
  }
  // The digest covers signing_payload, the unsigned encoding; raw and hash below use signed_bytes,
  // which also carries the signature.
  const Hash32 digest = keccak256(signing_payload(tx));
  auto signature = signer.sign_digest(digest);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // A signer that signs with another key than the one it names must not get a transaction out.
  auto recovered = recover_signer(digest, *signature);
  if (!recovered) return std::unexpected(std::move(recovered.error()));
  // A signer whose key differs from its address() gets this Key error, and its raw bytes are never
  // produced.
  if (*recovered != signer.address()) {
    return fail(ErrorKind::Key, "the signature does not recover to the signer's address");
  }
  SignedTx signed_tx;
  signed_tx.signature = *signature;
  signed_tx.raw = signed_bytes(tx, *signature);
  // The hash equals transaction_hash(tx, signature), since both are keccak256 of signed_bytes with
  // the same signature.
  signed_tx.hash = keccak256(signed_tx.raw);
  return signed_tx;
}

Result<void> check_envelope(const UnsignedEnvelope& envelope) {
  // The version is checked first, so version 2 is reported even when the sentences are also wrong.
  if (envelope.version != 1) {
    return fail(ErrorKind::Input, fill("envelope version {} is not supported", {std::to_string(envelope.version)}));
  }
  // A chain-id mismatch is an Input error and outranks wrong sentences.
  if (envelope.chain_id != tx_chain_id(envelope.transaction)) {
    return fail(ErrorKind::Input, "the envelope's chain id does not match its transaction");
  }
  // Sentence mismatch is Refused rather than Input, the same kind sign_transaction gives for a
  // changed display.
  if (describe_transaction(envelope.transaction, envelope.from, envelope.network) != envelope.sentences) {
    return fail(ErrorKind::Refused, "the envelope's sentences do not describe its transaction");
  }
  return {};
}

Result<SignedEnvelope> sign_envelope(const KeySigner& signer, const UnsignedEnvelope& envelope) {
  // sign_transaction then repeats the sentence comparison and adds the sender and recovery checks
  // that check_envelope lacks.
  if (auto checked = check_envelope(envelope); !checked) return std::unexpected(std::move(checked.error()));
  auto signed_tx = sign_transaction(signer, envelope.transaction, envelope.from, envelope.network, envelope.sentences);
  if (!signed_tx) return std::unexpected(std::move(signed_tx.error()));
  SignedEnvelope out;
  out.version = 1;
  out.chain_id = envelope.chain_id;
  out.from = envelope.from;
  out.signature = signed_tx->signature;
  // raw is moved out because signed_tx is local and is not used again.
  out.raw = std::move(signed_tx->raw);
  out.hash = signed_tx->hash;
  out.sentences = envelope.sentences;
  return out;
}

}  // namespace keys
