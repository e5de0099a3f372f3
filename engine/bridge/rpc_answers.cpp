/*
 * Builds JSON-RPC 2.0 answer objects with members set in sorted key order, and turns the queue's
 * non-yes answers into error objects. rpc_result_text splices result text that is already
 * serialized into the same layout that rpc_result writes.
 */
#include "engine/bridge/rpc_answers.h"

#include <string>
#include <utility>

namespace engine {

core::JsonValue rpc_result(core::JsonValue id, core::JsonValue result) {
  core::JsonValue answer = core::JsonValue::object();
  answer.set("id", std::move(id));
  answer.set("jsonrpc", core::JsonValue::string("2.0"));
  answer.set("result", std::move(result));
  return answer;
}

std::string rpc_result_text(const core::JsonValue& id, std::string result_text) {
  // Members in the order rpc_result writes them.
  result_text.insert(0, "{\"id\":" + core::to_json(id) + ",\"jsonrpc\":\"2.0\",\"result\":");
  result_text += '}';
  return result_text;
}

core::JsonValue rpc_error(core::JsonValue id, std::int64_t code, std::string message) {
  core::JsonValue error = core::JsonValue::object();
  error.set("code", core::JsonValue::number(code));
  error.set("message", core::JsonValue::string(std::move(message)));
  // The members go in as error, id, jsonrpc to keep the object's keys sorted.
  core::JsonValue answer = core::JsonValue::object();
  answer.set("error", std::move(error));
  answer.set("id", std::move(id));
  answer.set("jsonrpc", core::JsonValue::string("2.0"));
  return answer;
}

core::JsonValue decision_error(core::JsonValue id, Answer answer) {
  switch (answer) {
    case Answer::SiteWaiting:
      return rpc_error(std::move(id), kAlreadyWaiting, "a request from this site is already waiting for you");
    case Answer::QueueFull:
      return rpc_error(std::move(id), kAlreadyWaiting, "too many requests from websites are waiting for you");
    case Answer::No: return rpc_error(std::move(id), kDeclined, "the person declined");
    case Answer::Yes:
    case Answer::None:
    case Answer::ClientLeft: break;  // nobody reads the answer to a client that left
  }
  // Yes is excluded by the precondition, so None and ClientLeft both get this text with code 4001.
  return rpc_error(std::move(id), kDeclined, "no answer in the wallet window");
}

bool reached_the_person(Answer answer) {
  // SiteWaiting, QueueFull and ClientLeft give false, and so does Yes.
  return answer == Answer::Yes || answer == Answer::No || answer == Answer::None;
}

core::JsonValue engine_busy_answer(core::JsonValue id) { return rpc_error(std::move(id), kInternal, "engine busy"); }

core::JsonValue accounts_value(const std::optional<core::Address>& address) {
  core::JsonValue accounts = core::JsonValue::array();
  if (address) accounts.push(core::JsonValue::string(core::checksum_text(*address)));
  return accounts;
}

}  // namespace engine
