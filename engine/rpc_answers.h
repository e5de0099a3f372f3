#pragma once

// The JSON-RPC 2.0 answer objects the website bridge sends, built member by member so their keys stand
// in sorted order. Pure functions: thread-safe.

#include <cstdint>
#include <optional>
#include <string>

#include "core/address.h"
#include "core/json.h"

namespace engine {

// {"id": id, "jsonrpc": "2.0", "result": result}.
[[nodiscard]] core::JsonValue rpc_result(core::JsonValue id, core::JsonValue result);

// {"error": {"code": code, "message": message}, "id": id, "jsonrpc": "2.0"}.
[[nodiscard]] core::JsonValue rpc_error(core::JsonValue id, std::int64_t code, std::string message);

// [] without an address, else [its checksum text].
[[nodiscard]] core::JsonValue accounts_value(const std::optional<core::Address>& address);

}  // namespace engine
