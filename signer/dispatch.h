#pragma once

#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "signer/session.h"

namespace signer {

// Runs the operation named `op` (compared byte for byte, case-sensitive) on the session with the whole
// request object, and gives its result or error. Seventeen names are known: open, lock, status, create,
// unlock, reveal, remove, import_key, import_phrase, confirm_words, set_backed_up, sign_tx, sign_message,
// sign_typed, sign_envelope, recover, verify_envelope. Any other name, the empty one included, is Input
// "unknown op {}" and changes nothing. Exactly one operation runs, once.
[[nodiscard]] core::Result<core::JsonValue> dispatch_op(SignerSession& session, const SignerPlatform& platform,
                                                        std::string_view op, const core::JsonValue& request);

}  // namespace signer
