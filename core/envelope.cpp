/*
 * Builds the unsigned envelope that carries a transaction to a signer, and checks the signer's
 * answer against it. new_unsigned_envelope fills every member from the transaction, the sender and
 * the network name and stamps the current time; check_signed_envelope compares the answer with
 * that envelope, the plain comparisons before the signature recovery, and answers the hash a
 * caller then tracks.
 */
#include "core/envelope.h"

#include <algorithm>
#include <utility>

#include "core/display.h"
#include "core/keccak.h"
#include "platform/clock.h"

namespace core {

UnsignedEnvelope new_unsigned_envelope(std::string_view network, const Address& from, Transaction transaction) {
  UnsignedEnvelope envelope;
  // Reads the transaction before the move at the end takes it into the envelope, as does
  // tx_chain_id below.
  envelope.sentences = describe_transaction(transaction, from, network);
  envelope.network = std::string(network);
  envelope.chain_id = tx_chain_id(transaction);
  envelope.created_unix = platform::now_unix();
  envelope.version = 1;
  envelope.from = from;
  envelope.transaction = std::move(transaction);
  return envelope;
}

Result<Hash32> check_signed_envelope(const SignedEnvelope& signed_envelope,
                                     const UnsignedEnvelope& unsigned_envelope) {
  // Plain comparisons first, so an envelope for another chain or sender fails without a recovery.
  if (signed_envelope.chain_id != unsigned_envelope.chain_id || signed_envelope.from != unsigned_envelope.from) {
    return fail(ErrorKind::Input, "the signed envelope answers a different transaction");
  }
  // The digest is taken over the unsigned envelope's transaction, not the raw bytes, so the
  // signature must cover the transaction the wallet asked for.
  const Hash32 digest = keccak256(signing_payload(unsigned_envelope.transaction));
  auto signer = recover_signer(digest, signed_envelope.signature);
  if (!signer) return std::unexpected(std::move(signer.error()));
  if (*signer != unsigned_envelope.from) {
    return fail(ErrorKind::Refused, "the signature is not from the wallet's address");
  }
  // The raw bytes are what gets broadcast: they must be exactly this transaction under this signature.
  if (!std::ranges::equal(signed_bytes(unsigned_envelope.transaction, signed_envelope.signature),
                          signed_envelope.raw)) {
    return fail(ErrorKind::Input, "the raw bytes do not match the transaction and signature");
  }
  // A caller tracks the payment by this hash: a wrong one would have it follow another transaction.
  const Hash32 hash = keccak256(signed_envelope.raw);
  if (hash != signed_envelope.hash) {
    return fail(ErrorKind::Input, "the signed envelope's hash is not the hash of its transaction");
  }
  return hash;
}

}  // namespace core
