// A node's answer bodies, given straight to the reading step: the JSON-RPC envelope (as the answer to
// request 1), then every typed reading the client does with a result (quantities, block headers and
// hashes, call output and bonds, transaction hashes, call traces). Quantities that read print back to
// text that reads to the same number.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/simulation.h"
#include "core/u256.h"
#include "fuzz/fuzz_check.h"
#include "rpc/node_answer.h"
#include "rpc/node_calls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  // The answer to request 1; an answer read without building it says the same.
  const auto result = rpc::read_answer("eth_call", body, 1);
  const rpc::CheckedAnswer checked = rpc::check_answer("eth_call", body, 1, rpc::kMaxAnswerValues);
  fuzz::check(checked.result.has_value() == result.has_value(), "check_answer and read_answer disagree");
  if (!result) {
    fuzz::check(checked.result.error().message == result.error().message, "check_answer names another fault");
    return 0;
  }

  if (const auto number = rpc::read_quantity(*result)) {
    const auto again = rpc::read_quantity(core::JsonValue::string(core::to_quantity(*number)));
    fuzz::check(again.has_value() && *again == *number, "a node's quantity does not round-trip");
  }
  (void)rpc::read_quantity_u64(*result, "does not fit");
  (void)rpc::read_header(*result);
  (void)rpc::read_block_hash(*result);
  if (const core::JsonValue* fee = rpc::base_fee_source(*result)) (void)rpc::read_quantity(*fee);
  if (auto output = rpc::read_call_output(*result)) (void)rpc::bond_or_none(std::move(*output));
  (void)rpc::read_transaction_hash(*result);
  core::Address wallet;
  wallet.bytes.fill(0x35);
  (void)core::expected_effects(*result, wallet);
  return 0;
}
