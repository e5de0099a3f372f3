#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/bytes.h"
#include "core/error.h"
#include "core/json.h"
#include "core/registry.h"
#include "core/settlement.h"
#include "core/u256.h"
#include "rpc/rpc_client.h"

namespace rpc {

// The typed node calls: each builds its parameters, sends one request (two for fees and a refused
// pending call) through `client`, and turns the answer into the system's own types. The failures of
// RpcClient::request pass through unchanged; the texts below are Rpc errors of their own; the readers of
// quantities and hex they use keep their own kinds. Quantities must be JSON strings ("quantity is not a
// string"). Each call uses the client exclusively, as RpcClient::request does.

// The fee figures of an EIP-1559 transaction, each in 10^-18 CVN per gas.
struct Fees {
  core::U256 base_fee;      // baseFeePerGas of the pending block, else of the latest one
  core::U256 priority_fee;  // the node's suggested tip, never below 1 gwei
  core::U256 max_fee;       // 2 * base_fee + priority_fee

  friend bool operator==(const Fees&, const Fees&) = default;
};

// eth_chainId. "chain id does not fit".
[[nodiscard]] core::Result<std::uint64_t> chain_id(RpcClient& client);
// eth_blockNumber. "block number does not fit".
[[nodiscard]] core::Result<std::uint64_t> block_number(RpcClient& client);
// The hash of block 0, its ASCII letters in lower case. "the node has no genesis block".
[[nodiscard]] core::Result<std::string> genesis_hash(RpcClient& client);
// eth_getBlockByNumber without transactions; none when the node answers null.
[[nodiscard]] core::Result<std::optional<core::JsonValue>> block_by_number(RpcClient& client, std::uint64_t number);
// The difficulty and timestamp of a block; none when the node answers null.
[[nodiscard]] core::Result<std::optional<core::Header>> block_header(RpcClient& client, std::uint64_t number);
// eth_getTransactionByHash / eth_getTransactionReceipt; none when the node answers null.
[[nodiscard]] core::Result<std::optional<core::JsonValue>> transaction_by_hash(RpcClient& client,
                                                                               const core::Hash32& hash);
[[nodiscard]] core::Result<std::optional<core::JsonValue>> transaction_receipt(RpcClient& client,
                                                                               const core::Hash32& hash);
// eth_getTransactionCount at "pending". "nonce does not fit".
[[nodiscard]] core::Result<std::uint64_t> nonce(RpcClient& client, const core::Address& address);
// eth_getBalance at "latest".
[[nodiscard]] core::Result<core::U256> balance(RpcClient& client, const core::Address& address);
// eth_estimateGas of a call object ({from, to, value, data...}, sent as it stands).
// "gas estimate does not fit".
[[nodiscard]] core::Result<std::uint64_t> estimate_gas(RpcClient& client, const core::JsonValue& call_object);

// The gas of a transfer without data: the node is not asked for an estimate.
inline constexpr std::uint64_t kTransferGas = 21000;

// The gas limit put on the node's estimate: a fifth on top, x 12 / 10 rounded down. Absent when that does
// not fit 64 bits; a wrapped product would give a limit far below the estimate, a transaction sure to fail
// with its fee paid.
[[nodiscard]] std::optional<std::uint64_t> gas_with_margin(std::uint64_t estimate);
// Base fee of the pending block (the latest block's when the pending one has none), the node's tip
// (1 gwei when it cannot say) raised to at least 1 gwei, and max fee = 2 * base + tip.
// "the node reports no base fee: is EIP-1559 live?", "fee arithmetic overflow".
[[nodiscard]] core::Result<Fees> fees(RpcClient& client);
// eth_call at "pending"; once more at "latest" when the first failure's text mentions "pending" or
// "not found". A result that is not a string gives empty bytes.
[[nodiscard]] core::Result<core::Bytes> call(RpcClient& client, const core::JsonValue& call_object);
// eth_sendRawTransaction, on a connection of its own (RpcClient::request_once). "the node returned a hash
// of the wrong length"; the client's may_have_reached() tells whether a failed one may still reach the chain.
[[nodiscard]] core::Result<core::Hash32> send_raw_transaction(RpcClient& client, std::span<const std::uint8_t> raw);
// debug_traceCall at "latest" with the call tracer and its logs; the raw trace.
[[nodiscard]] core::Result<core::JsonValue> trace_call(RpcClient& client, const core::JsonValue& call_object);
// corvan_bondOf of an identity key at a block ("latest" or a block number's quantity); the raw answer.
[[nodiscard]] core::Result<core::JsonValue> bond_of(RpcClient& client, const core::Hash32& key,
                                                    std::string_view block);
// corvan_sortition; the raw answer.
[[nodiscard]] core::Result<core::JsonValue> sortition(RpcClient& client);
// corvan_authority; the raw answer.
[[nodiscard]] core::Result<core::JsonValue> authority_state(RpcClient& client);

// The bond in the registry's answer to a read call (the bytes that `call` returned); none when the
// answer is no bond (fewer than 64 bytes). Takes the bytes over.
[[nodiscard]] std::optional<core::Bond> bond_or_none(core::Bytes output);

}  // namespace rpc
