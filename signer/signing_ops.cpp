// The operations that sign with the unlocked key or check a signature: sign_tx, sign_message, sign_typed,
// sign_envelope, verify_envelope, recover. None changes the session.
#include <string>
#include <utility>
#include <vector>

#include "core/address.h"
#include "core/eip712.h"
#include "core/eip712_lines.h"
#include "core/envelope.h"
#include "core/hex.h"
#include "core/json_record.h"
#include "core/transaction_json.h"
#include "keys/key_signer.h"
#include "signer/operations.h"
#include "signer/protocol.h"

namespace signer {

namespace {

// A record member: an absent one is read as null, so that it fails as null does.
const core::JsonValue& member_or_null(const core::JsonValue& request, std::string_view name) {
  // One shared null value, returned by reference, so an absent member reaches the deserializers
  // exactly as an explicit null does and gets the same error. For example, a missing transaction
  // gives "invalid type: unit value".
  static const core::JsonValue null_value;
  const core::JsonValue* member = request.find(name);
  return member ? *member : null_value;
}

// A list of texts; absent is the empty list.
core::Result<std::vector<std::string>> optional_text_list(const core::JsonValue& request, std::string_view name) {
  const core::JsonValue* member = request.find(name);
  // An absent member means an empty list, not an error; a present member that is not a list of
  // texts is an error.
  if (member == nullptr) return std::vector<std::string>{};
  return core::read_text_list(*member);
}

core::JsonValue signature_result(const core::Signature& signature) {
  // The signature goes out as hex of the bytes from signature_to_bytes, the same form op_recover
  // reads back.
  const auto bytes = keys::signature_to_bytes(signature);
  core::JsonValue result = core::JsonValue::object();
  result.set("signature", core::JsonValue::string(core::hex_encode(bytes)));
  return result;
}

}  // namespace

// Checks run in a fixed order, returning the first failure: locked, transaction, from, network,
// sentences. A request missing both transaction and from therefore reports the transaction.
core::Result<core::JsonValue> op_sign_tx(const SignerSession& s, const core::JsonValue& r) {
  // The key is needed before any member is read, so a locked wallet is refused whatever the
  // request holds.
  if (!s.unlocked) return std::unexpected(wallet_locked());
  auto transaction = core::deserialize_transaction(member_or_null(r, "transaction"));
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto from_text = required_str(r, "from");
  if (!from_text) return std::unexpected(std::move(from_text.error()));
  auto from = core::parse_address(*from_text);
  if (!from) return std::unexpected(std::move(from.error()));
  auto network = required_str(r, "network");
  if (!network) return std::unexpected(std::move(network.error()));
  auto sentences = optional_text_list(r, "sentences");
  if (!sentences) return std::unexpected(std::move(sentences.error()));
  // The network name and the sentences go to the signing together with the parsed transaction and
  // sender.
  auto signed_tx = keys::sign_transaction(*s.unlocked, *transaction, *from, *network, *sentences);
  if (!signed_tx) return std::unexpected(std::move(signed_tx.error()));
  return core::serialize_signed_tx(*signed_tx);
}

core::Result<core::JsonValue> op_sign_message(const SignerSession& s, const core::JsonValue& r) {
  if (!s.unlocked) return std::unexpected(wallet_locked());
  auto message_hex = required_str(r, "message");
  if (!message_hex) return std::unexpected(std::move(message_hex.error()));
  // "0x" decodes to an empty message, which is still signed.
  auto message = core::hex_decode(*message_hex);
  if (!message) return std::unexpected(std::move(message.error()));
  auto signature = s.unlocked->sign_digest(keys::personal_message_digest(*message));
  if (!signature) return std::unexpected(std::move(signature.error()));
  return signature_result(*signature);
}

core::Result<core::JsonValue> op_sign_typed(const SignerSession& s, const core::JsonValue& r) {
  if (!s.unlocked) return std::unexpected(wallet_locked());
  // Looked up directly rather than through member_or_null, so an absent typed gives missing_typed,
  // while an explicit null goes on and is refused by the line builder.
  const core::JsonValue* typed = r.find("typed");
  if (typed == nullptr) return std::unexpected(missing_typed());
  auto shown = optional_text_list(r, "lines");
  if (!shown) return std::unexpected(std::move(shown.error()));
  // Lines are made only as far as the shown ones reach, and one more: typed data whose lines would run
  // into the millions is refused without building them.
  auto lines = core::typed_data_lines(*typed, core::line_budget_to_compare(*shown));
  if (!lines) return std::unexpected(std::move(lines.error()));
  // An incomplete list means the builder stopped at the budget, so more lines exist than were
  // shown and the request is refused.
  if (!lines->complete || lines->lines != *shown) {
    return core::fail(core::ErrorKind::Refused, "what was shown is not what would be signed");
  }
  // The digest is computed only after the lines matched, so data whose lines show a missing member
  // as "(none)" can still fail here.
  auto digest = core::typed_data_digest(*typed);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto signature = s.unlocked->sign_digest(*digest);
  if (!signature) return std::unexpected(std::move(signature.error()));
  return signature_result(*signature);
}

core::Result<core::JsonValue> op_sign_envelope(const SignerSession& s, const core::JsonValue& r) {
  if (!s.unlocked) return std::unexpected(wallet_locked());
  auto envelope = core::deserialize_unsigned_envelope(member_or_null(r, "envelope"));
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  auto signed_envelope = keys::sign_envelope(*s.unlocked, *envelope);
  if (!signed_envelope) return std::unexpected(std::move(signed_envelope.error()));
  return core::serialize_signed_envelope(std::move(*signed_envelope));
}

// Takes no session, so verifying works whether or not the wallet is unlocked.
core::Result<core::JsonValue> op_verify_envelope(const core::JsonValue& r) {
  auto unsigned_envelope = core::deserialize_unsigned_envelope(member_or_null(r, "unsigned"));
  if (!unsigned_envelope) return std::unexpected(std::move(unsigned_envelope.error()));
  auto signed_envelope = core::deserialize_signed_envelope(member_or_null(r, "signed"));
  if (!signed_envelope) return std::unexpected(std::move(signed_envelope.error()));
  // The unsigned envelope's own checks, such as its version, run before the signed one is compared
  // with it.
  if (auto checked = keys::check_envelope(*unsigned_envelope); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // On success the returned hash goes into the reply beside the unsigned envelope's from address.
  auto hash = core::check_signed_envelope(*signed_envelope, *unsigned_envelope);
  if (!hash) return std::unexpected(std::move(hash.error()));
  core::JsonValue result = core::JsonValue::object();
  result.set("from", core::JsonValue::string(core::checksum_text(unsigned_envelope->from)));
  result.set("hash", core::JsonValue::string(core::hex_encode(*hash)));
  result.set("ok", core::JsonValue::boolean(true));
  return result;
}

// Needs no session either. The hash is parsed before the signature is read, so a bad hash is
// reported even when the signature is bad too.
core::Result<core::JsonValue> op_recover(const core::JsonValue& r) {
  auto hash_hex = required_str(r, "hash");
  if (!hash_hex) return std::unexpected(std::move(hash_hex.error()));
  auto digest = core::parse_hash(*hash_hex);
  if (!digest) return std::unexpected(std::move(digest.error()));
  auto signature_hex = required_str(r, "signature");
  if (!signature_hex) return std::unexpected(std::move(signature_hex.error()));
  auto signature_bytes = core::hex_decode(*signature_hex);
  if (!signature_bytes) return std::unexpected(std::move(signature_bytes.error()));
  // Decoding is split in two steps: hex errors come from hex_decode, and length or v-byte errors
  // from signature_from_bytes.
  auto signature = keys::signature_from_bytes(*signature_bytes);
  if (!signature) return std::unexpected(std::move(signature.error()));
  auto address = core::recover_signer(*digest, *signature);
  if (!address) return std::unexpected(std::move(address.error()));
  core::JsonValue result = core::JsonValue::object();
  // The recovered address is returned as checksummed text, comparable with the addresses in other
  // replies.
  result.set("address", core::JsonValue::string(core::checksum_text(*address)));
  return result;
}

}  // namespace signer
