/*
 * Turns parsed request values into SignerRequest records, and results, errors and unparsable lines
 * into reply lines. read_request never fails; it only picks out id and op. reply_line and
 * bad_request_line build an object, and line_of then sorts its members at every depth, writes it
 * compactly and adds the newline. required_str and the fixed error makers give the operations
 * their shared errors.
 */
#include "signer/protocol.h"

#include <algorithm>
#include <utility>

namespace signer {

namespace {

core::Error error_of(core::ErrorKind kind, std::string message) {
  return core::Error{kind, std::move(message), std::nullopt, 0, 0};
}

// Replies are read by a peer that may compare them as text: every object is written with sorted members,
// whatever order its builder used.
void sort_members(core::JsonValue& value) {
  if (auto* members = value.as_object()) {
    // A stable sort keeps two members of the same name in their builder's order, so even a
    // duplicate name comes out the same way each time.
    std::ranges::stable_sort(*members, {}, &core::JsonMember::name);
    for (core::JsonMember& m : *members) sort_members(m.value);
  } else if (auto* items = value.as_array()) {
    // Array items keep their order; only the objects inside them are sorted.
    for (core::JsonValue& item : *items) sort_members(item);
  }
}

std::string line_of(core::JsonValue reply) {
  sort_members(reply);
  std::string text = core::to_json(reply);
  text += '\n';
  return text;
}

}  // namespace

SignerRequest read_request(core::JsonValue value) {
  SignerRequest request;
  if (const core::JsonValue* id = value.find("id")) request.id = *id;
  if (const core::JsonValue* op = value.find("op")) {
    // An op that is a number or any other non-string leaves op empty, which dispatch_op answers
    // with unknown op.
    if (const std::string* name = op->as_string()) request.op = *name;
  }
  // The id is copied before the value is moved in, so it stays valid.
  request.value = std::move(value);
  return request;
}

std::string reply_line(SignerReply reply) {
  core::JsonValue line = core::JsonValue::object();
  line.set("id", std::move(reply.id));
  if (reply.outcome) {
    line.set("ok", core::JsonValue::boolean(true));
    line.set("result", std::move(*reply.outcome));
  } else {
    // Members are set in any order here because line_of sorts them before writing.
    line.set("error", core::JsonValue::string(core::error_text(reply.outcome.error())));
    line.set("ok", core::JsonValue::boolean(false));
  }
  return line_of(std::move(line));
}

std::string bad_request_line(const core::Error& fault) {
  core::JsonValue reply = core::JsonValue::object();
  reply.set("error", core::JsonValue::string("bad request: " + core::error_text(fault)));
  // The line never parsed, so no id can be echoed.
  reply.set("id", core::JsonValue::null());
  reply.set("ok", core::JsonValue::boolean(false));
  return line_of(std::move(reply));
}

core::Result<std::string_view> required_str(const core::JsonValue& request, std::string_view name) {
  if (const core::JsonValue* member = request.find(name)) {
    if (const std::string* text = member->as_string()) return std::string_view(*text);
  }
  // For {"password": 5}, name "password" gives "missing field password"; an empty string passes.
  return core::fail(core::ErrorKind::Input, core::fill("missing field {}", {name}));
}

core::Error bad_check() { return error_of(core::ErrorKind::Input, "bad check"); }
core::Error no_wallet() { return error_of(core::ErrorKind::Vault, "no wallet on this machine"); }
core::Error wallet_locked() { return error_of(core::ErrorKind::Refused, "the wallet is locked"); }
core::Error no_words_to_confirm() { return error_of(core::ErrorKind::Input, "no words to confirm"); }
core::Error missing_typed() { return error_of(core::ErrorKind::Input, "missing typed"); }
core::Error unknown_op(std::string_view op) {
  return error_of(core::ErrorKind::Input, core::fill("unknown op {}", {op}));
}

}  // namespace signer
