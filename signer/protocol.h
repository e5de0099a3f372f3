#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

// The records of the signer's line protocol. A request (SignerRequest) is one line holding one JSON value,
// normally an object with "id" (any JSON value, echoed), "op" (the operation's name) and the operation's
// parameters as further top-level members. A reply (SignerReply) is one compact JSON line whose objects
// have their members in ascending byte order at every depth:
//   success:       {"id":..,"ok":true,"result":..}
//   failure:       {"error":"<error_text>","id":..,"ok":false}
//   bad request:   {"error":"bad request: <the reader's fault>","id":null,"ok":false}
namespace signer {

// A request line that parsed as JSON.
struct SignerRequest {
  core::JsonValue id;     // the value's "id" member; null when it has none or is not an object
  std::string op;         // the value's "op" member when it is a JSON string; otherwise "" (no operation's)
  core::JsonValue value;  // the whole value, "id" and "op" included: the operation reads its parameters here
};
[[nodiscard]] SignerRequest read_request(core::JsonValue value);

// The answer to a dispatched request: the operation's result or its error.
struct SignerReply {
  core::JsonValue id;  // the request's
  core::Result<core::JsonValue> outcome;
};
// The reply's line, "\n" included.
[[nodiscard]] std::string reply_line(SignerReply reply);
// The reply line for a line that is not JSON, "\n" included. `fault` is the reader's Json error.
[[nodiscard]] std::string bad_request_line(const core::Error& fault);

// The text of a required text parameter, exactly as sent (any length, empty included); a view into
// `request`, valid while it lives. Input "missing field {}" (`name`) when `request` is not an object or
// the member is absent or not a JSON string.
[[nodiscard]] core::Result<std::string_view> required_str(const core::JsonValue& request, std::string_view name);

// The fixed errors that the operations share.
[[nodiscard]] core::Error bad_check();            // Input "bad check"
[[nodiscard]] core::Error no_wallet();            // Vault "no wallet on this machine"
[[nodiscard]] core::Error wallet_locked();        // Refused "the wallet is locked"
[[nodiscard]] core::Error no_words_to_confirm();  // Input "no words to confirm"
[[nodiscard]] core::Error missing_typed();        // Input "missing typed"
[[nodiscard]] core::Error unknown_op(std::string_view op);  // Input "unknown op {}"

}  // namespace signer
