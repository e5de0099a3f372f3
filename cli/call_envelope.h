#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/address.h"
#include "core/bytes.h"
#include "core/envelope.h"
#include "core/error.h"
#include "core/json.h"
#include "core/u256.h"
#include "rpc/rpc_client.h"

namespace cli {

// Where the command-line wallet completes a transaction from the node: chain, nonce, fees and gas. One
// thread only; the client is used exclusively for the call.

// The call object the node is asked about: {data, from, to, value} (members sorted; data "0x" and lower-case
// hex, "0x" when empty; value a quantity).
[[nodiscard]] core::JsonValue call_object(const core::Address& from, const core::Address& to, const core::U256& value,
                                          std::span<const std::uint8_t> data);

// An EIP-1559 transaction from `from` to `to` of `value` with `data`, in an unsigned envelope on the
// node's network. The node is asked, in this order and each failure ending it: eth_chainId and block 0
// (chain_identity), the pending nonce, the fees (pending block, then latest; the tip never below 1 gwei),
// and only when no gas limit is given and `data` is not empty, eth_estimateGas of the call object. Gas:
// `gas` when given, 21000 for empty data, else the estimate x 12 / 10 rounded down. A failed estimate is
// Refused "the chain refuses this call at the estimate ({error_text}); nothing signed. --gas <limit> sends
// it anyway to record the refusal on the chain"; the other failures are those of the node calls.
[[nodiscard]] core::Result<core::UnsignedEnvelope> prepare_call_envelope(rpc::RpcClient& client,
                                                                         const core::Address& from,
                                                                         const core::Address& to,
                                                                         const core::U256& value, std::span<const std::uint8_t> data,
                                                                         std::optional<std::uint64_t> gas);

// A payment: `amount` in decimal CVN (parse_amount's Input errors) with `data` as hex ("" and "0x" are no
// data; hex_decode's Input errors), then prepare_call_envelope without a gas limit.
[[nodiscard]] core::Result<core::UnsignedEnvelope> build_payment(rpc::RpcClient& client, const core::Address& from,
                                                                 const core::Address& to, std::string_view amount,
                                                                 std::string_view data);

}  // namespace cli
