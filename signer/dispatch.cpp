/*
 * Sends each named operation to its one handler in signer/operations.h, passing only what that
 * handler takes: the session, the platform, the request, or some of these. Names are tried in
 * turn; the first exact match runs and its result or error is returned unchanged.
 */
#include "signer/dispatch.h"

#include "signer/operations.h"
#include "signer/protocol.h"

namespace signer {

core::Result<core::JsonValue> dispatch_op(SignerSession& session, const SignerPlatform& platform,
                                          std::string_view op, const core::JsonValue& request) {
  if (op == "open") return op_open(session, platform, request);
  if (op == "lock") return op_lock(session);
  if (op == "status") return op_status(session);
  if (op == "create") return op_create(session, platform, request);
  if (op == "unlock") return op_unlock(session, request);
  if (op == "reveal") return op_reveal(session, request);
  if (op == "remove") return op_remove(session, platform, request);
  if (op == "import_key") return op_import_key(session, platform, request);
  if (op == "import_phrase") return op_import_phrase(session, platform, request);
  if (op == "confirm_words") return op_confirm_words(session, platform, request);
  if (op == "set_backed_up") return op_set_backed_up(session, platform);
  if (op == "sign_tx") return op_sign_tx(session, request);
  if (op == "sign_message") return op_sign_message(session, request);
  if (op == "sign_typed") return op_sign_typed(session, request);
  if (op == "sign_envelope") return op_sign_envelope(session, request);
  // recover and verify_envelope get only the request, so they answer the same with no vault open
  // and no key unlocked.
  if (op == "recover") return op_recover(request);
  if (op == "verify_envelope") return op_verify_envelope(request);
  // Reached only when no name matched; no operation has run, so the session is as it was.
  return std::unexpected(unknown_op(op));
}

}  // namespace signer
