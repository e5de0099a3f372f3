#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/json.h"
#include "signer/session.h"

// The signer's operations, each taking the session and the request object (parameters are its top-level
// members) and giving the result value or an Error; dispatch_op picks one by name. A failing operation
// leaves the session as it was, except where its comment says otherwise.
namespace signer {

// Wallet operations. Results: the status (build_status) unless said otherwise.
//   open {path}: loads the vault at `path` when something exists there (Io/Json errors leave the session
//     unchanged), sets the vault path, drops the key; keeps pending words.
//   lock: drops the key and the pending words. Never fails.
//   status: nothing changes.
//   create {password, chain_id?}: 24 new words sealed into a new vault at the vault path, unlocked;
//     result {address, words}; the words stay pending until confirmed.
//   unlock {password}: "no wallet on this machine"; the unseal errors; Vault "the key in the vault does
//     not match its address".
//   reveal {password}: result {key, words} (words null for a key vault); the session does not change.
//   remove {password}: deletes the vault file after the password is proven; drops vault, key and words.
//   import_key {key, password, chain_id?} and import_phrase {phrase, password, chain_id?}: a new vault,
//     marked backed up at once; result {address}. If the second write (backed_up) fails, the session
//     keeps the new vault and key and the error is returned.
//   confirm_words {checks}: at least three {index, word} checks against the pending words; on success the
//     words are dropped and the vault marked backed up (a failed write is returned after that).
//   set_backed_up: marks a held vault backed up and writes it (a failed write is returned, the flag
//     stays set in the session); without a vault just the status.
[[nodiscard]] core::Result<core::JsonValue> op_open(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_lock(SignerSession& s);
[[nodiscard]] core::Result<core::JsonValue> op_status(const SignerSession& s);
[[nodiscard]] core::Result<core::JsonValue> op_create(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_unlock(SignerSession& s, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_reveal(const SignerSession& s, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_remove(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_import_key(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_import_phrase(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_confirm_words(SignerSession& s, const SignerPlatform& p, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_set_backed_up(SignerSession& s, const SignerPlatform& p);

// Signing operations. The four that sign need the unlocked key and check it before anything else
// (Refused "the wallet is locked"); none changes the session.
//   sign_tx {transaction, from, network, sentences?}: the signed transaction {hash, raw, signature}.
//   sign_message {message (hex)}: {signature}: "0x" and 130 hex digits, v = 27 + recovery id.
//   sign_typed {typed, lines?}: {signature}, only when `lines` are the summary lines of `typed`.
//   sign_envelope {envelope}: the signed envelope.
//   verify_envelope {unsigned, signed}: {from, hash, ok: true}; no key needed.
//   recover {hash, signature}: {address}; no session needed.
[[nodiscard]] core::Result<core::JsonValue> op_sign_tx(const SignerSession& s, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_sign_message(const SignerSession& s, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_sign_typed(const SignerSession& s, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_sign_envelope(const SignerSession& s, const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_verify_envelope(const core::JsonValue& r);
[[nodiscard]] core::Result<core::JsonValue> op_recover(const core::JsonValue& r);

// The optional chain id of create and the imports: a JSON number held as an unsigned 64-bit integer
// (no sign, fraction or exponent); anything else, text included, is none and never an error.
[[nodiscard]] std::optional<std::uint64_t> optional_chain_id(const core::JsonValue& request);

}  // namespace signer
