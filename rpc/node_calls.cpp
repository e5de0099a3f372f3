/*
 * Each typed node call builds a JSON parameter array, sends it through the RpcClient, and hands
 * the answer to a reader from node_answer to get a number, hash, header or bytes. Lookups that may
 * find nothing go through none_if_null, so a JSON null becomes an empty optional while request
 * failures pass on. fees sends two or three requests and call may send a second one, depending on
 * the earlier answers. send_raw_transaction alone uses request_once, and it marks the client when
 * an answer came back without a usable hash. The debug and registry calls return the answer
 * unread.
 */
#include "rpc/node_calls.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/hex.h"
#include "rpc/node_answer.h"

namespace rpc {

namespace {

using core::ErrorKind;
using core::JsonValue;

// Both the floor and the default for the priority fee: 10^9 per gas.
constexpr std::uint64_t kOneGwei = 1'000'000'000;

JsonValue params(std::initializer_list<JsonValue> items) { return JsonValue::array(std::vector<JsonValue>(items)); }
JsonValue text(std::string value) { return JsonValue::string(std::move(value)); }

std::unexpected<core::Error> fail_rpc(std::string message) { return core::fail(ErrorKind::Rpc, std::move(message)); }

// Separates the three outcomes: a failed request, a JSON null meaning not found, and a value.
core::Result<std::optional<JsonValue>> none_if_null(core::Result<JsonValue> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->is_null()) return std::optional<JsonValue>();
  return std::optional<JsonValue>(std::move(*answer));
}

}  // namespace

core::Result<std::uint64_t> chain_id(RpcClient& client) {
  auto answer = client.request("eth_chainId", params({}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "chain id does not fit");
}

core::Result<std::uint64_t> block_number(RpcClient& client) {
  auto answer = client.request("eth_blockNumber", params({}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "block number does not fit");
}

core::Result<std::string> genesis_hash(RpcClient& client) {
  // Asks for block 0 without transactions; only its hash is read, then lowered.
  auto answer = client.request("eth_getBlockByNumber", params({text("0x0"), JsonValue::boolean(false)}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_block_hash(*answer);
}

core::Result<std::optional<JsonValue>> block_by_number(RpcClient& client, std::uint64_t number) {
  return none_if_null(client.request("eth_getBlockByNumber",
                              params({text(core::to_quantity(core::from_u64(number))), JsonValue::boolean(false)})));
}

core::Result<std::optional<core::Header>> block_header(RpcClient& client, std::uint64_t number) {
  auto block = block_by_number(client, number);
  if (!block) return std::unexpected(std::move(block.error()));
  // A missing block is not a failure here either: it becomes an empty optional.
  if (!*block) return std::optional<core::Header>();
  auto header = read_header(**block);
  if (!header) return std::unexpected(std::move(header.error()));
  return std::optional<core::Header>(*header);
}

core::Result<std::optional<JsonValue>> transaction_by_hash(RpcClient& client, const core::Hash32& hash) {
  return none_if_null(client.request("eth_getTransactionByHash", params({text(core::hex_encode(hash))})));
}

core::Result<std::optional<JsonValue>> transaction_receipt(RpcClient& client, const core::Hash32& hash) {
  return none_if_null(client.request("eth_getTransactionReceipt", params({text(core::hex_encode(hash))})));
}

core::Result<std::uint64_t> nonce(RpcClient& client, const core::Address& address) {
  // "pending" counts the transactions already in the node's pool, so a second send gets the next nonce.
  auto answer = client.request("eth_getTransactionCount", params({text(core::checksum_text(address)), text("pending")}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "nonce does not fit");
}

core::Result<core::U256> balance(RpcClient& client, const core::Address& address) {
  // Reads at latest, unlike nonce, so a payment still waiting in the pool does not count yet.
  auto answer = client.request("eth_getBalance", params({text(core::checksum_text(address)), text("latest")}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity(*answer);
}

core::Result<std::uint64_t> estimate_gas(RpcClient& client, const JsonValue& call_object) {
  auto answer = client.request("eth_estimateGas", params({call_object}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_quantity_u64(*answer, "gas estimate does not fit");
}

std::optional<std::uint64_t> gas_with_margin(std::uint64_t estimate) {
  // Computed in U256 so that 12 * estimate cannot wrap. For example, an estimate of 21001 gives
  // 252012 / 10 = 25201, rounded down.
  const auto times_twelve = core::checked_mul_u64(core::from_u64(estimate), 12);
  if (!times_twelve) return std::nullopt;
  // to_u64 rejects a quotient above 64 bits, which only very large estimates reach.
  return core::to_u64(core::div_rem_u64(*times_twelve, 10).quotient);
}

core::Result<Fees> fees(RpcClient& client) {
  // Only a pending block without a base fee sends us to the latest block; a failed request ends the call.
  auto pending = client.request("eth_getBlockByNumber", params({text("pending"), JsonValue::boolean(false)}));
  if (!pending) return std::unexpected(std::move(pending.error()));
  const JsonValue* source = base_fee_source(*pending);
  // latest holds the fallback block so that source, which points into it, stays valid until
  // read_quantity below.
  std::optional<JsonValue> latest;
  if (source == nullptr) {
    auto answer = client.request("eth_getBlockByNumber", params({text("latest"), JsonValue::boolean(false)}));
    if (!answer) return std::unexpected(std::move(answer.error()));
    latest = std::move(*answer);
    source = base_fee_source(*latest);
    if (source == nullptr) return fail_rpc("the node reports no base fee: is EIP-1559 live?");
  }
  auto base_fee = read_quantity(*source);
  if (!base_fee) return std::unexpected(std::move(base_fee.error()));

  core::U256 tip = core::from_u64(kOneGwei);
  // Nodes that do not know this method still price transactions: their failure leaves the 1 gwei default.
  if (auto suggested = client.request("eth_maxPriorityFeePerGas", params({}))) {
    auto value = read_quantity(*suggested);
    if (!value) return std::unexpected(std::move(value.error()));
    // For example, a suggestion of 0.5 gwei is raised to 1 gwei, while 3 gwei stays 3 gwei.
    tip = std::max(*value, core::from_u64(kOneGwei));
  }

  // For example, a base of 7 gwei and a tip of 2 gwei give a max fee of 7 + 7 + 2 = 16 gwei, with
  // each addition checked for overflow.
  const auto doubled = core::checked_add(*base_fee, *base_fee);
  const auto max_fee = doubled ? core::checked_add(*doubled, tip) : std::nullopt;
  if (!max_fee) return fail_rpc("fee arithmetic overflow");
  return Fees{*base_fee, tip, *max_fee};
}

core::Result<core::Bytes> call(RpcClient& client, const JsonValue& call_object) {
  auto answer = client.request("eth_call", params({call_object, text("pending")}));
  if (!answer) {
    // Some nodes cannot run a call against the pending block; those answer with one of these texts.
    const std::string shown = core::error_text(answer.error());
    // Any other failure is returned unchanged; only these two texts cause the retry at latest.
    if (shown.find("pending") == std::string::npos && shown.find("not found") == std::string::npos) {
      return std::unexpected(std::move(answer.error()));
    }
    answer = client.request("eth_call", params({call_object, text("latest")}));
    // When the retry also fails, its own failure is returned, not the first one.
    if (!answer) return std::unexpected(std::move(answer.error()));
  }
  return read_call_output(*answer);
}

core::Result<core::Hash32> send_raw_transaction(RpcClient& client, std::span<const std::uint8_t> raw) {
  // A connection of its own: a reused one that died after the request went out would make libcurl send
  // the transaction again, and the caller would see a hash or "already known" instead of the failure.
  auto answer = client.request_once("eth_sendRawTransaction", params({text(core::hex_encode(raw))}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto hash = read_transaction_hash(*answer);
  // The node answered, so it may well have taken the transaction: only its hash is unusable.
  if (!hash) client.may_have_reached_ = true;
  return hash;
}

core::Result<JsonValue> trace_call(RpcClient& client, const JsonValue& call_object) {
  // withLog asks the call tracer to include emitted logs in the trace.
  JsonValue tracer_config = JsonValue::object();
  tracer_config.set("withLog", JsonValue::boolean(true));
  JsonValue options = JsonValue::object();
  options.set("tracer", text("callTracer"));
  options.set("tracerConfig", std::move(tracer_config));
  // Runs at latest, unlike call, and returns the trace without reading it.
  return client.request("debug_traceCall", params({call_object, text("latest"), std::move(options)}));
}

core::Result<JsonValue> bond_of(RpcClient& client, const core::Hash32& key, std::string_view block) {
  // The key is sent as hex and the block text is sent as given, for example "latest".
  return client.request("corvan_bondOf", params({text(core::hex_encode(key)), text(std::string(block))}));
}

core::Result<JsonValue> sortition(RpcClient& client) { return client.request("corvan_sortition", params({})); }

core::Result<JsonValue> authority_state(RpcClient& client) { return client.request("corvan_authority", params({})); }

std::optional<core::Bond> bond_or_none(core::Bytes output) {
  // Callers treat an answer that is no bond as no bond at all: the reason is not kept.
  auto bond = core::decode_bond(output);
  // Any decode failure, short output included, turns into none.
  if (!bond) return std::nullopt;
  return *bond;
}

}  // namespace rpc
