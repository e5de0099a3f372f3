/*
 * Three route bodies over the engine state: listing the approval queue, answering one queued
 * request, and building the state document. decide_route checks the body's id and yes fields
 * before it touches the queue.
 */
#include "engine/window/approval_routes.h"

#include "engine/chain/state_document.h"
#include "engine/engine_state.h"
#include "engine/http/request_helpers.h"
#include "engine/pending_queue.h"

namespace engine {

core::Result<core::JsonValue> pending_route(EngineState& state, const RouteCall&) {
  return serialize_pending(list_pending(*state.pending));
}

core::Result<core::JsonValue> decide_route(EngineState& state, const RouteCall& call) {
  const core::JsonValue* id = call.body.find("id");
  // An absent id, or one that as_u64 does not accept, ends the call with the missing-id error
  // before the queue is asked.
  const std::optional<std::uint64_t> number = id != nullptr ? id->as_u64() : std::nullopt;
  if (!number) return std::unexpected(missing_id());
  const core::JsonValue* yes = call.body.find("yes");
  // Only a JSON boolean true counts as yes; any other value, or no yes field, answers the request
  // with no. answered is false when no request has that id.
  const bool answered = decide_pending(*state.pending, *number, yes != nullptr && yes->as_bool() == true);
  core::JsonValue answer = core::JsonValue::object();
  answer.set("answered", core::JsonValue::boolean(answered));
  return answer;
}

core::Result<core::JsonValue> state_route(EngineState& state, const RouteCall& call) {
  return state_document(state, call.window.clock);
}

}  // namespace engine
