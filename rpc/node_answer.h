#pragma once

// Reading a node's answers: the body of a JSON-RPC reply, and the values that the typed calls take from
// its result. No I/O, so that every answer a node could send can be tried without a socket. Pure
// functions; thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/settlement.h"
#include "core/u256.h"

namespace rpc {

// The most values one answer that is built into a value may hold (every scalar, array and object counts
// one). What the wallet and the engine read for themselves is far below it, and so is any ordinary answer
// within the 8 MiB of kMaxAnswerBytes: logs take about 40 bytes for each value (a log is 13 to 15 values
// in 530 to 660 bytes), a block's transactions about 36, so 8 MiB of them is at most some 250,000 values.
// Held as a value, half a million values take about 47 MB (some 94 bytes each, measured with empty
// arrays, the cheapest value to write), a few times the byte bound; 8 MiB of empty arrays unbounded would
// be 2.7 million values and 370 MB.
inline constexpr std::size_t kMaxAnswerValues = 500'000;

// An answer body checked without building anything. `result`: where the answer's `result` stands in the
// body, or the failure (kind Rpc). `refused`: the failure is the node's own refusal, an `error` member in
// an answer to this very request, which leaves nothing in doubt about the connection or whether the node
// acted; every other failure is an odd answer.
struct CheckedAnswer {
  core::Result<core::JsonSpan> result;
  bool refused = false;
};

// The answer body to the request `id` of `method`, checked in this order. Rpc errors:
//   "{method}: bad JSON: Failed to read JSON: {reader's message}"  the body is not one JSON value, or is
//     nested deeper than kJsonDepth, or holds more than `max_values` values;
//   "{method}: no result"  the answer is no object;
//   "{method}: the node answered another request"  the answer's `id` is absent or is not `id` written as
//     the request wrote it (decimal digits): an answer to some other request;
//   "{method}: {error.message}", or "{method}: error" when `error` has no text message (`error` is
//     looked at before `result`, whatever it holds);
//   "{method}: no result"  the answer has no `result`.
// Members given twice: the last one counts, as parse_json reads them.
[[nodiscard]] CheckedAnswer check_answer(std::string_view method, std::string_view body, std::uint64_t id,
                                         std::size_t max_values = core::kJsonAnyValues);

// The `result` of the answer body to the request `id` of `method`, null included, built as a value:
// check_answer's failures, the body bounded to kMaxAnswerValues values unless another bound is given.
[[nodiscard]] core::Result<core::JsonValue> read_answer(std::string_view method, std::string_view body,
                                                        std::uint64_t id,
                                                        std::size_t max_values = kMaxAnswerValues);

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
