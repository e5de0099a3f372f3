#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/registry.h"
#include "core/settlement.h"
#include "core/u256.h"

namespace rpc {

// How long one exchange may take. The defaults are the client's fixed limits; shorter ones exist only so
// that tests can show a time-out without waiting for it.
struct RpcLimits {
  std::chrono::milliseconds connect{5000};  // to open the connection to the node
  std::chrono::milliseconds whole{30000};   // from the start of a request until its answer has been read
};

// The fee figures of an EIP-1559 transaction, each in 10^-18 CVN per gas.
struct Fees {
  core::U256 base_fee;      // baseFeePerGas of the pending block, else of the latest one
  core::U256 priority_fee;  // the node's suggested tip, never below 1 gwei
  core::U256 max_fee;       // 2 * base_fee + priority_fee

  friend bool operator==(const Fees&, const Fees&) = default;
};

// A JSON-RPC 2.0 client for one node URL, over HTTP or HTTPS POST. One exchange at a time: every call
// takes the client exclusively (it advances the request id). One thread only; different clients share
// nothing. Callers make a fresh client for each piece of work and drop it afterwards.
//
// The transport is fixed: connect time-out 5 s, whole-request time-out 30 s, no proxy whatever the
// environment says, TLS with certificate and host checks against the system's roots, only the http and
// https protocols, redirects not followed, "Content-Type: application/json" as the only header of our own.
//
// Every failure of `request` is an Rpc error (shown as "node: " and the message). The typed calls below
// pass those failures through and add their own Rpc texts; the readers of quantities and hex they use keep
// their own kinds.
class RpcClient {
 public:
  // Copies the URL (not checked: a bad URL fails at the first request). Costs nothing else: the HTTP
  // layer (libcurl and its TLS library) is set up by the first request, so a command that never asks the
  // node never starts it.
  explicit RpcClient(std::string url);
  // For tests only: the same client with shorter limits.
  RpcClient(std::string url, RpcLimits limits);
  ~RpcClient();
  RpcClient(RpcClient&&) noexcept;
  RpcClient& operator=(RpcClient&&) noexcept;
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }

  // One JSON-RPC call: POSTs {"id":N,"jsonrpc":"2.0","method":M,"params":P} (compact, members sorted) and
  // gives the answer's `result` unchanged, null included. The id advances first, so failed calls use up
  // their id too. Failures (kind Rpc):
  //   "{method}: {transport description}"  the URL cannot be used, connection, TLS, time-out before the
  //                                         head of the answer, HTTP status 400 or more (body not read);
  //   "{method}: bad JSON: Failed to read JSON: {reader's message}"  the body is not one JSON value, or
  //                                                   could not be read whole (a cut connection);
  //   "{method}: bad JSON: {time-out description}"  the time-out struck while the body was read;
  //   "{method}: {error.message}", or "{method}: error" when `error` has no text message;
  //   "{method}: no result"  the answer is no object or has no `result`.
  // REQUIRES: the client has not been moved from.
  [[nodiscard]] core::Result<core::JsonValue> request(std::string_view method, core::JsonValue params);

  // --- Typed node calls. Quantities must be JSON strings ("quantity is not a string"). ---

  // eth_chainId. "chain id does not fit".
  [[nodiscard]] core::Result<std::uint64_t> chain_id();
  // eth_blockNumber. "block number does not fit".
  [[nodiscard]] core::Result<std::uint64_t> block_number();
  // The hash of block 0, its ASCII letters in lower case. "the node has no genesis block".
  [[nodiscard]] core::Result<std::string> genesis_hash();
  // eth_getBlockByNumber without transactions; none when the node answers null.
  [[nodiscard]] core::Result<std::optional<core::JsonValue>> block_by_number(std::uint64_t number);
  // The difficulty and timestamp of a block; none when the node answers null.
  [[nodiscard]] core::Result<std::optional<core::Header>> block_header(std::uint64_t number);
  // eth_getTransactionByHash / eth_getTransactionReceipt; none when the node answers null.
  [[nodiscard]] core::Result<std::optional<core::JsonValue>> transaction_by_hash(const core::Hash32& hash);
  [[nodiscard]] core::Result<std::optional<core::JsonValue>> transaction_receipt(const core::Hash32& hash);
  // eth_getTransactionCount at "pending". "nonce does not fit".
  [[nodiscard]] core::Result<std::uint64_t> nonce(const core::Address& address);
  // eth_getBalance at "latest".
  [[nodiscard]] core::Result<core::U256> balance(const core::Address& address);
  // eth_estimateGas of a call object ({from, to, value, data...}, sent as it stands).
  // "gas estimate does not fit".
  [[nodiscard]] core::Result<std::uint64_t> estimate_gas(const core::JsonValue& call_object);
  // Base fee of the pending block (the latest block's when the pending one has none), the node's tip
  // (1 gwei when it cannot say) raised to at least 1 gwei, and max fee = 2 * base + tip.
  // "the node reports no base fee: is EIP-1559 live?", "fee arithmetic overflow".
  [[nodiscard]] core::Result<Fees> fees();
  // eth_call at "pending"; once more at "latest" when the first failure's text mentions "pending" or
  // "not found". A result that is not a string gives empty bytes.
  [[nodiscard]] core::Result<core::Bytes> call(const core::JsonValue& call_object);
  // eth_sendRawTransaction. "the node returned a hash of the wrong length".
  [[nodiscard]] core::Result<core::Hash32> send_raw_transaction(std::span<const std::uint8_t> raw);
  // debug_traceCall at "latest" with the call tracer and its logs; the raw trace.
  [[nodiscard]] core::Result<core::JsonValue> trace_call(const core::JsonValue& call_object);
  // corvan_bondOf of an identity key at a block ("latest" or a block number's quantity); the raw answer.
  [[nodiscard]] core::Result<core::JsonValue> bond_of(const core::Hash32& key, std::string_view block);
  // corvan_sortition; the raw answer.
  [[nodiscard]] core::Result<core::JsonValue> sortition();

 private:
  struct Transport;
  std::string url_;
  RpcLimits limits_;
  std::uint64_t next_id_ = 1;
  std::unique_ptr<Transport> transport_;  // made by the first request
};

// The bond in the registry's answer to a read call (the bytes that RpcClient::call returned); none when the
// answer is no bond (fewer than 64 bytes). Takes the bytes over.
[[nodiscard]] std::optional<core::Bond> bond_or_none(core::Bytes output);

}  // namespace rpc
