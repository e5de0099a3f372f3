/*
 * Fills in a transaction from the node. prepare_call_envelope asks for the chain identity, nonce
 * and fees, then picks the gas limit: the caller's, a plain transfer's, or a margin over the
 * node's estimate. It wraps the resulting EIP-1559 transaction in an unsigned envelope.
 * build_payment turns decimal amount text and hex data text into the values it needs. Each step's
 * failure returns at once, so no later node call is made.
 */
#include "cli/call_envelope.h"

#include <string>
#include <utility>

#include "cli/chain_identity.h"
#include "core/amount.h"
#include "core/hex.h"
#include "core/transaction.h"
#include "rpc/node_calls.h"

namespace cli {

core::JsonValue call_object(const core::Address& from, const core::Address& to, const core::U256& value,
                            std::span<const std::uint8_t> data) {
  // Members are set in alphabetical order. The node sees addresses in checksum text and the value
  // as a quantity.
  core::JsonValue object = core::JsonValue::object();
  object.set("data", core::JsonValue::string(core::hex_encode(data)));
  object.set("from", core::JsonValue::string(core::checksum_text(from)));
  object.set("to", core::JsonValue::string(core::checksum_text(to)));
  object.set("value", core::JsonValue::string(core::to_quantity(value)));
  return object;
}

core::Result<core::UnsignedEnvelope> prepare_call_envelope(rpc::RpcClient& client, const core::Address& from,
                                                           const core::Address& to, const core::U256& value,
                                                           std::span<const std::uint8_t> data,
                                                           std::optional<std::uint64_t> gas) {
  auto identity = chain_identity(client);
  if (!identity) return std::unexpected(std::move(identity.error()));
  const auto nonce = rpc::nonce(client, from);
  if (!nonce) return std::unexpected(nonce.error());
  const auto fees = rpc::fees(client);
  if (!fees) return std::unexpected(fees.error());

  // A caller's limit wins even when there is data. Without one, empty data keeps the transfer
  // limit and skips the estimate.
  std::uint64_t gas_limit = rpc::kTransferGas;
  if (gas) {
    gas_limit = *gas;
  } else if (!data.empty()) {
    const auto estimate = rpc::estimate_gas(client, call_object(from, to, value, data));
    if (!estimate) {
      // A failed estimate is reported as Refused rather than as the node error, and it returns
      // before anything is signed.
      return core::fail(core::ErrorKind::Refused,
                        core::fill("the chain refuses this call at the estimate ({}); nothing signed. --gas <limit> "
                                   "sends it anyway to record the refusal on the chain",
                                   {core::error_text(estimate.error())}));
    }
    // The margin is the estimate x 12 / 10 rounded down, so 50000 gives 60000. A result past 64
    // bits fails instead of wrapping.
    const auto margin = rpc::gas_with_margin(*estimate);
    if (!margin) return core::fail(core::ErrorKind::Rpc, "gas estimate does not fit");
    gas_limit = *margin;
  }

  core::Eip1559Tx tx;
  tx.chain_id = identity->chain_id;
  tx.nonce = *nonce;
  tx.max_priority_fee_per_gas = fees->priority_fee;
  tx.max_fee_per_gas = fees->max_fee;
  tx.gas_limit = gas_limit;
  tx.to = to;
  tx.value = value;
  tx.data.assign(data.begin(), data.end());
  return core::new_unsigned_envelope(identity->name, from, core::Transaction(std::move(tx)));
}

core::Result<core::UnsignedEnvelope> build_payment(rpc::RpcClient& client, const core::Address& from,
                                                   const core::Address& to, std::string_view amount,
                                                   std::string_view data) {
  const auto value = core::parse_amount(amount);
  if (!value) return std::unexpected(value.error());
  core::Bytes call_data;
  if (!data.empty()) {
    auto decoded = core::hex_decode(data);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    call_data = std::move(*decoded);
  }
  // No gas limit is passed, so a payment with data is always estimated.
  return prepare_call_envelope(client, from, to, *value, call_data, std::nullopt);
}

}  // namespace cli
