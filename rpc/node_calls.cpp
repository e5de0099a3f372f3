// The typed node calls of RpcClient: params built here, answers turned into the system's own types.

#include <algorithm>
#include <string>
#include <utility>

#include "rpc/node_answer.h"
#include "rpc/rpc_client.h"

namespace rpc {

namespace {

using core::ErrorKind;
using core::JsonValue;

constexpr std::uint64_t kOneGwei = 1'000'000'000;

JsonValue params(std::initializer_list<JsonValue> items) { return JsonValue::array(std::vector<JsonValue>(items)); }
JsonValue text(std::string value) { return JsonValue::string(std::move(value)); }

std::unexpected<core::Error> fail_rpc(std::string message) { return core::fail(ErrorKind::Rpc, std::move(message)); }

core::Result<std::optional<JsonValue>> none_if_null(core::Result<JsonValue> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->is_null()) return std::optional<JsonValue>();
  return std::optional<JsonValue>(std::move(*answer));
}

}  // namespace

core::Result<std::uint64_t> RpcClient::chain_id() {
  auto answer = request("eth_chainId", params({}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "chain id does not fit");
}

core::Result<std::uint64_t> RpcClient::block_number() {
  auto answer = request("eth_blockNumber", params({}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "block number does not fit");
}

core::Result<std::string> RpcClient::genesis_hash() {
  auto answer = request("eth_getBlockByNumber", params({text("0x0"), JsonValue::boolean(false)}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_block_hash(*answer);
}

core::Result<std::optional<JsonValue>> RpcClient::block_by_number(std::uint64_t number) {
  return none_if_null(request("eth_getBlockByNumber",
                              params({text(core::to_quantity(core::from_u64(number))), JsonValue::boolean(false)})));
}

core::Result<std::optional<core::Header>> RpcClient::block_header(std::uint64_t number) {
  auto block = block_by_number(number);
  if (!block) return std::unexpected(std::move(block.error()));
  if (!*block) return std::optional<core::Header>();
  auto header = read_header(**block);
  if (!header) return std::unexpected(std::move(header.error()));
  return std::optional<core::Header>(*header);
}

core::Result<std::optional<JsonValue>> RpcClient::transaction_by_hash(const core::Hash32& hash) {
  return none_if_null(request("eth_getTransactionByHash", params({text(core::hex_encode(hash))})));
}

core::Result<std::optional<JsonValue>> RpcClient::transaction_receipt(const core::Hash32& hash) {
  return none_if_null(request("eth_getTransactionReceipt", params({text(core::hex_encode(hash))})));
}

core::Result<std::uint64_t> RpcClient::nonce(const core::Address& address) {
  // "pending" counts the transactions already in the node's pool, so a second send gets the next nonce.
  auto answer = request("eth_getTransactionCount", params({text(core::checksum_text(address)), text("pending")}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "nonce does not fit");
}

core::Result<core::U256> RpcClient::balance(const core::Address& address) {
  auto answer = request("eth_getBalance", params({text(core::checksum_text(address)), text("latest")}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity(*answer);
}

core::Result<std::uint64_t> RpcClient::estimate_gas(const JsonValue& call_object) {
  auto answer = request("eth_estimateGas", params({call_object}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "gas estimate does not fit");
}

core::Result<Fees> RpcClient::fees() {
  // Only a pending block without a base fee sends us to the latest block; a failed request ends the call.
  auto pending = request("eth_getBlockByNumber", params({text("pending"), JsonValue::boolean(false)}));
  if (!pending) return std::unexpected(std::move(pending.error()));
  const JsonValue* source = base_fee_source(*pending);
  std::optional<JsonValue> latest;
  if (source == nullptr) {
    auto answer = request("eth_getBlockByNumber", params({text("latest"), JsonValue::boolean(false)}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    latest = std::move(*answer);
    source = base_fee_source(*latest);
    if (source == nullptr) return fail_rpc("the node reports no base fee: is EIP-1559 live?");
  }
  auto base_fee = read_quantity(*source);
  if (!base_fee) return std::unexpected(std::move(base_fee.error()));

  core::U256 tip = core::from_u64(kOneGwei);
  // Nodes that do not know this method still price transactions: their failure leaves the 1 gwei default.
  if (auto suggested = request("eth_maxPriorityFeePerGas", params({}))) {
    auto value = read_quantity(*suggested);
    if (!value) return std::unexpected(std::move(value.error()));
    tip = std::max(*value, core::from_u64(kOneGwei));
  }

  const auto doubled = core::checked_add(*base_fee, *base_fee);
  const auto max_fee = doubled ? core::checked_add(*doubled, tip) : std::nullopt;
  if (!max_fee) return fail_rpc("fee arithmetic overflow");
  return Fees{*base_fee, tip, *max_fee};
}

core::Result<core::Bytes> RpcClient::call(const JsonValue& call_object) {
  auto answer = request("eth_call", params({call_object, text("pending")}));
  if (!answer) {
    // Some nodes cannot run a call against the pending block; those answer with one of these texts.
    const std::string shown = core::error_text(answer.error());
    if (shown.find("pending") == std::string::npos && shown.find("not found") == std::string::npos) {
      return std::unexpected(std::move(answer.error()));
    }
    answer = request("eth_call", params({call_object, text("latest")}));
    if (!answer) return std::unexpected(std::move(answer.error()));
  }
  return read_call_output(*answer);
}

core::Result<core::Hash32> RpcClient::send_raw_transaction(std::span<const std::uint8_t> raw) {
  auto answer = request("eth_sendRawTransaction", params({text(core::hex_encode(raw))}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_transaction_hash(*answer);
}

core::Result<JsonValue> RpcClient::trace_call(const JsonValue& call_object) {
  JsonValue tracer_config = JsonValue::object();
  tracer_config.set("withLog", JsonValue::boolean(true));
  JsonValue options = JsonValue::object();
  options.set("tracer", text("callTracer"));
  options.set("tracerConfig", std::move(tracer_config));
  return request("debug_traceCall", params({call_object, text("latest"), std::move(options)}));
}

core::Result<JsonValue> RpcClient::bond_of(const core::Hash32& key, std::string_view block) {
  return request("corvan_bondOf", params({text(core::hex_encode(key)), text(std::string(block))}));
}

core::Result<JsonValue> RpcClient::sortition() { return request("corvan_sortition", params({})); }

std::optional<core::Bond> bond_or_none(core::Bytes output) {
  // Callers treat an answer that is no bond as no bond at all: the reason is not kept.
  auto bond = core::decode_bond(output);
  if (!bond) return std::nullopt;
  return *bond;
}

}  // namespace rpc
