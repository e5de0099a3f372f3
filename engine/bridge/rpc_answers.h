#pragma once

// The JSON-RPC 2.0 answer objects the website bridge sends, built member by member so their keys stand
// in sorted order. Pure functions: thread-safe.

#include <cstdint>
#include <optional>
#include <string>

#include "core/address.h"
#include "core/json.h"
#include "engine/pending_queue.h"

namespace engine {

// The error codes the bridge answers with.
inline constexpr std::int64_t kDeclined = 4001;
inline constexpr std::int64_t kUnauthorized = 4100;
inline constexpr std::int64_t kUnsupported = 4200;
inline constexpr std::int64_t kOtherChain = 4902;
inline constexpr std::int64_t kFailed = -32000;
inline constexpr std::int64_t kAlreadyWaiting = -32002;
inline constexpr std::int64_t kLimitExceeded = -32005;
inline constexpr std::int64_t kBadParams = -32602;
inline constexpr std::int64_t kInternal = -32603;

// {"id": id, "jsonrpc": "2.0", "result": result}.
[[nodiscard]] core::JsonValue rpc_result(core::JsonValue id, core::JsonValue result);

// The compact text of rpc_result(id, result) for a result that is JSON text already (checked to be one
// JSON value), which goes in as it stands; made in the buffer of `result_text`.
[[nodiscard]] std::string rpc_result_text(const core::JsonValue& id, std::string result_text);

// {"error": {"code": code, "message": message}, "id": id, "jsonrpc": "2.0"}.
[[nodiscard]] core::JsonValue rpc_error(core::JsonValue id, std::int64_t code, std::string message);

// The refusal of a request the person did not approve: 4001 declined on No, 4001 no answer in time on
// None (and on ClientLeft, an answer nobody reads); -32002 at once when it could not wait for the person
// (SiteWaiting, QueueFull).
// REQUIRES: answer is not Answer::Yes.
[[nodiscard]] core::JsonValue decision_error(core::JsonValue id, Answer answer);

// Whether the person saw the request and let it go by (No, None), rather than it never reaching them or
// its website leaving (SiteWaiting, QueueFull, ClientLeft).
[[nodiscard]] bool reached_the_person(Answer answer);

// The answer when the state's lock is poisoned after the request was approved.
[[nodiscard]] core::JsonValue engine_busy_answer(core::JsonValue id);

// [] without an address, else [its checksum text].
[[nodiscard]] core::JsonValue accounts_value(const std::optional<core::Address>& address);

}  // namespace engine
