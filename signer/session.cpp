/*
 * Builds the status object from the session alone: whether a vault, a key and pending words are
 * held, with the vault's address, kind and backup flag.
 */
#include "signer/session.h"

#include "core/address.h"

namespace signer {

core::JsonValue build_status(const SignerSession& session) {
  core::JsonValue status = core::JsonValue::object();
  // Without a vault, address and kind are null and backed_up is false.
  const keys::VaultFile* vault = session.vault ? &*session.vault : nullptr;
  status.set("address", vault ? core::JsonValue::string(core::checksum_text(vault->public_part.address))
                              : core::JsonValue::null());
  status.set("backed_up", core::JsonValue::boolean(vault != nullptr && vault->backed_up));
  status.set("fresh_phrase_pending", core::JsonValue::boolean(session.fresh_phrase.has_value()));
  status.set("has_vault", core::JsonValue::boolean(vault != nullptr));
  status.set("kind", vault ? core::JsonValue::string(std::string(keys::secret_kind_text(vault->public_part.kind)))
                           : core::JsonValue::null());
  // This reflects the key alone; has_vault reports the vault separately.
  status.set("unlocked", core::JsonValue::boolean(session.unlocked.has_value()));
  return status;
}

}  // namespace signer
