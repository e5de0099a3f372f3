// The operations that sign with the unlocked key or check a signature: sign_tx, sign_message, sign_typed,
// sign_envelope, verify_envelope, recover. None changes the session.
#include <string>
#include <utility>
#include <vector>

#include "core/address.h"
#include "core/hex.h"
#include "core/key_signer.h"
#include "signer/operations.h"
#include "signer/protocol.h"

namespace signer {

namespace {

core::JsonValue signature_result(const core::Signature& signature) {
  const auto bytes = core::signature_to_bytes(signature);
  core::JsonValue result = core::JsonValue::object();
  result.set("signature", core::JsonValue::string(core::hex_encode(bytes)));
  return result;
}

}  // namespace

core::Result<core::JsonValue> op_sign_message(const SignerSession& s, const core::JsonValue& r) {
  if (!s.unlocked) return std::unexpected(wallet_locked());
  auto message_hex = required_str(r, "message");
  if (!message_hex) return std::unexpected(std::move(message_hex.error()));
  auto message = core::hex_decode(*message_hex);
  if (!message) return std::unexpected(std::move(message.error()));
  auto signature = s.unlocked->sign_digest(core::personal_message_digest(*message));
  if (!signature) return std::unexpected(std::move(signature.error()));
  return signature_result(*signature);
}

core::Result<core::JsonValue> op_recover(const core::JsonValue& r) {
  auto hash_hex = required_str(r, "hash");
  if (!hash_hex) return std::unexpected(std::move(hash_hex.error()));
  auto hash_bytes = core::hex_decode(*hash_hex);
  if (!hash_bytes) return std::unexpected(std::move(hash_bytes.error()));
  if (hash_bytes->size() != 32) return core::fail(core::ErrorKind::Input, "a hash has 32 bytes");
  core::Hash32 digest{};
  std::copy(hash_bytes->begin(), hash_bytes->end(), digest.begin());
  auto signature_hex = required_str(r, "signature");
  if (!signature_hex) return std::unexpected(std::move(signature_hex.error()));
  auto signature_bytes = core::hex_decode(*signature_hex);
  if (!signature_bytes) return std::unexpected(std::move(signature_bytes.error()));
  auto signature = core::signature_from_bytes(*signature_bytes);
  if (!signature) return std::unexpected(std::move(signature.error()));
  auto address = core::recover_signer(digest, *signature);
  if (!address) return std::unexpected(std::move(address.error()));
  core::JsonValue result = core::JsonValue::object();
  result.set("address", core::JsonValue::string(core::checksum_text(*address)));
  return result;
}

}  // namespace signer
