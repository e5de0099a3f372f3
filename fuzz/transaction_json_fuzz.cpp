// Transactions, signatures and envelopes in their JSON forms: what reads is written (both member orders)
// and reads back to the same record; the checks of envelopes give one answer however often they run, and
// a signed envelope that passes the check against a fixed unsigned one carries exactly the raw bytes that
// its signature makes of that transaction.
#include <cstddef>
#include <cstdint>

#include "core/display.h"
#include "core/envelope.h"
#include "core/json.h"
#include "keys/key_signer.h"
#include "core/transaction.h"
#include "core/transaction_json.h"
#include "fuzz/fuzz_check.h"
#include "signer/test_vectors.h"

namespace {

// A signed envelope of the phrase's account and the unsigned one it answers.
struct Fixed {
  core::UnsignedEnvelope unsigned_envelope;
  core::SignedEnvelope signed_envelope;
};

const Fixed& fixed() {
  static const Fixed f = [] {
    auto unsigned_envelope = core::unsigned_envelope_from_text(signer::testing::kEnvelope);
    auto signed_envelope = core::signed_envelope_from_text(signer::testing::kEnvelopeSigned);
    fuzz::check(unsigned_envelope.has_value() && signed_envelope.has_value(), "the fixed envelopes do not read");
    fuzz::check(core::check_signed_envelope(*signed_envelope, *unsigned_envelope).has_value(),
                "the fixed envelopes do not match");
    return Fixed{std::move(*unsigned_envelope), std::move(*signed_envelope)};
  }();
  return f;
}

void transaction(const core::Transaction& tx) {
  const auto again = core::deserialize_transaction(core::serialize_transaction(tx));
  fuzz::check(again.has_value() && *again == tx, "a transaction does not round-trip");
  (void)core::signing_payload(tx);
  (void)core::signed_bytes(tx, fixed().signed_envelope.signature);
  (void)core::max_fee(tx);
  (void)core::describe_transaction(tx, fixed().unsigned_envelope.from, fixed().unsigned_envelope.network);
}

void signature(const core::Signature& sig) {
  core::JsonValue object = core::JsonValue::object();
  core::serialize_signature(sig, object);
  const auto again = core::deserialize_signature(*object.find("signature"));
  fuzz::check(again.has_value() && *again == sig, "a signature does not round-trip");
  (void)core::recover_signer(fixed().signed_envelope.hash, sig);
}

void unsigned_envelope(const core::UnsignedEnvelope& envelope) {
  const auto again = core::deserialize_unsigned_envelope(core::serialize_unsigned_envelope(envelope));
  fuzz::check(again.has_value() && *again == envelope, "an unsigned envelope does not round-trip");
  const auto text_again = core::unsigned_envelope_from_text(core::unsigned_envelope_text(envelope));
  fuzz::check(text_again.has_value() && *text_again == envelope, "an unsigned envelope's text does not round-trip");
  transaction(envelope.transaction);
  (void)keys::check_envelope(envelope);
  const auto first = core::check_signed_envelope(fixed().signed_envelope, envelope);
  const auto second = core::check_signed_envelope(fixed().signed_envelope, envelope);
  fuzz::check(first == second, "the envelope check changes its answer");
}

void signed_envelope(const core::SignedEnvelope& envelope) {
  const auto again = core::deserialize_signed_envelope(core::serialize_signed_envelope(envelope));
  fuzz::check(again.has_value() && *again == envelope, "a signed envelope does not round-trip");
  const auto text_again = core::signed_envelope_from_text(core::signed_envelope_text(envelope));
  fuzz::check(text_again.has_value() && *text_again == envelope, "a signed envelope's text does not round-trip");
  signature(envelope.signature);
  const auto first = core::check_signed_envelope(envelope, fixed().unsigned_envelope);
  const auto second = core::check_signed_envelope(envelope, fixed().unsigned_envelope);
  fuzz::check(first == second, "the envelope check changes its answer");
  if (first) {
    fuzz::check(envelope.raw == core::signed_bytes(fixed().unsigned_envelope.transaction, envelope.signature),
                "an envelope passed the check with other raw bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto tx = core::transaction_from_text(text)) transaction(*tx);
  if (const auto sig = core::signature_from_text(text)) signature(*sig);
  if (const auto envelope = core::unsigned_envelope_from_text(text)) unsigned_envelope(*envelope);
  if (const auto envelope = core::signed_envelope_from_text(text)) signed_envelope(*envelope);

  // The same records from a value whose objects were sorted and reduced to one member a name.
  if (const auto value = core::parse_json(text)) {
    if (const auto tx = core::deserialize_transaction(*value)) transaction(*tx);
    if (const auto envelope = core::deserialize_unsigned_envelope(*value)) unsigned_envelope(*envelope);
    if (const auto envelope = core::deserialize_signed_envelope(*value)) signed_envelope(*envelope);
  }
  return 0;
}
