#pragma once

// Reading a node's answers: the body of a JSON-RPC reply, and the values that the typed calls take from
// its result. No I/O, so that every answer a node could send can be tried without a socket. Pure
// functions; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/settlement.h"
#include "core/u256.h"

namespace rpc {

// The `result` of the answer body to a call of `method`, null included. Rpc errors:
//   "{method}: bad JSON: Failed to read JSON: {reader's message}"  the body is not one JSON value;
//   "{method}: {error.message}", or "{method}: error" when `error` has no text message (`error` is
//     looked at before `result`, whatever it holds);
//   "{method}: no result"  the answer is no object or has no `result`.
[[nodiscard]] core::Result<core::JsonValue> read_answer(std::string_view method, std::string_view body);

// A quantity: Rpc "quantity is not a string" unless a JSON string, then the errors of from_quantity.
[[nodiscard]] core::Result<core::U256> read_quantity(const core::JsonValue& value);
// read_quantity, and Rpc `does_not_fit` when the number needs more than 64 bits.
[[nodiscard]] core::Result<std::uint64_t> read_quantity_u64(const core::JsonValue& value,
                                                            std::string_view does_not_fit);

// The difficulty and timestamp of a block object: each member that is present is read as a quantity (its
// error returned); an absent one, or a timestamp beyond 64 bits, is 0.
[[nodiscard]] core::Result<core::Header> read_header(const core::JsonValue& block);

// The block's hash, its ASCII letters in lower case. Rpc "the node has no genesis block" unless the block
// has a text `hash`.
[[nodiscard]] core::Result<std::string> read_block_hash(const core::JsonValue& block);

// The base fee of a block answer: its non-null `baseFeePerGas` when it is an object; nullptr otherwise.
// Points into `block`.
[[nodiscard]] const core::JsonValue* base_fee_source(const core::JsonValue& block);

// The output of eth_call: hex text as hex_decode reads it; a result that is not a string gives no bytes.
[[nodiscard]] core::Result<core::Bytes> read_call_output(const core::JsonValue& result);

// A transaction hash: the errors of hex_decode (a result that is not a string reads as empty text), and
// Rpc "the node returned a hash of the wrong length" for any length but 32 bytes.
[[nodiscard]] core::Result<core::Hash32> read_transaction_hash(const core::JsonValue& result);

}  // namespace rpc
