// Against a real development chain: every typed call, then a payment signed here, broadcast, read back
// and judged.

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <memory>
#include <string>
#include <vector>

#include "core/chain.h"
#include "core/hex.h"
#include "core/keccak.h"
#include "core/settlement.h"
#include "core/transaction.h"
#include "rpc/node_calls.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"

namespace rpc {
namespace {

using core::JsonValue;

// Development accounts 0 and 1 of the chain, with their publicly known test key (account 0's). Never
// funded anywhere that matters.
constexpr std::string_view kAccount0 = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
// Account 1 receives the payment. The test expects it to start with 10000 CVN like account 0, so
// its balance afterwards is 10001.5 CVN.
constexpr std::string_view kAccount1 = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
// Only account 0's key is held here: the test signs as the sender and never as the receiver.
constexpr std::string_view kAccount0Key = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
// This value is checked against the node's answer first, and then written into the signed
// transaction.
constexpr std::uint64_t kDevChainId = 31337;

// Turns decimal text into a U256. value() throws on text that does not parse, and gtest reports
// that as a failure of the test.
core::U256 u256(std::string_view decimal) { return core::parse_decimal(decimal).value(); }

// An ECDSA signature over the digest with libsecp256k1's recoverable signing.
core::Signature sign(const core::Hash32& digest, std::string_view key_hex) {
  // The key text must decode; its bytes are handed to the signer as the secret key.
  const core::Bytes key = core::hex_decode(key_hex).value();
  // A fresh context is made for each signature and destroyed before returning, so calls share no
  // context.
  secp256k1_context* context = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
  secp256k1_ecdsa_recoverable_signature signature;
  // A null nonce function and null data select the library's default deterministic nonce, so the
  // same digest and key give the same signature. The call returns 1 when it has signed.
  EXPECT_EQ(secp256k1_ecdsa_sign_recoverable(context, &signature, digest.data(), key.data(), nullptr, nullptr), 1);
  std::uint8_t compact[64];
  int recovery_id = 0;
  // The compact form is r then s, 32 bytes each, plus the recovery id that lets recover_signer
  // find the sender's address.
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context, compact, &recovery_id, &signature);
  secp256k1_context_destroy(context);
  core::Signature out;
  std::copy(compact, compact + 32, out.r.begin());
  std::copy(compact + 32, compact + 64, out.s.begin());
  out.recovery_id = static_cast<std::uint8_t>(recovery_id);
  return out;
}

// Gives a member's string, or "(absent)" when the member is missing or is not a string, so a
// failed comparison prints readable text.
std::string member_text(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  return member != nullptr && member->is_string() ? *member->as_string() : std::string("(absent)");
}

// ASCII lower case, used to compare hex that the node may send in mixed case, such as checksummed
// addresses.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(DevChainTest, PaymentFromADevelopmentAccountEndToEnd) {
  // Starts a development chain for this test; the unique_ptr below holds it while the test runs.
  auto started = corvan_testing::DevChain::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::unique_ptr<corvan_testing::DevChain> chain = std::move(*started);
  RpcClient client(chain->url());
  const core::Address sender = core::parse_address(kAccount0).value();
  const core::Address receiver = core::parse_address(kAccount1).value();

  // Identity of the chain.
  const auto chain_id = rpc::chain_id(client);
  ASSERT_TRUE(chain_id.has_value()) << core::error_text(chain_id.error());
  EXPECT_EQ(*chain_id, kDevChainId);
  const auto genesis = genesis_hash(client);
  ASSERT_TRUE(genesis.has_value()) << core::error_text(genesis.error());
  const auto block_zero = block_by_number(client, 0);
  ASSERT_TRUE(block_zero.has_value() && block_zero->has_value());
  // The genesis call and a direct read of block 0 must agree. genesis_hash already lowers its
  // letters, so the block's hash is lowered too.
  EXPECT_EQ(*genesis, lower(member_text(**block_zero, "hash")));
  // 66 characters: the 0x prefix and 64 hex digits of a 32-byte hash.
  EXPECT_EQ(genesis->size(), 66u);
  EXPECT_EQ(core::identify_network(*chain_id, *genesis).name, "anvil (local)");
  const auto start_block = block_number(client);
  ASSERT_TRUE(start_block.has_value());
  // A fresh chain has mined nothing, which later puts the payment in block 1.
  EXPECT_EQ(*start_block, 0u);

  // The sender's account.
  const auto nonce = rpc::nonce(client, sender);
  ASSERT_TRUE(nonce.has_value()) << core::error_text(nonce.error());
  EXPECT_EQ(*nonce, 0u);
  const auto balance = rpc::balance(client, sender);
  ASSERT_TRUE(balance.has_value());
  // 10000 CVN at 18 decimals is 10^4 * 10^18 = 10^22.
  EXPECT_EQ(*balance, u256("10000000000000000000000"));  // 10000 CVN

  // Fees on the chain's real base fee.
  auto pending = client.request("eth_getBlockByNumber", JsonValue::array({JsonValue::string("pending"),
                                                                          JsonValue::boolean(false)}));
  // The pending block is read raw, outside fees, so that the test has its own base fee to compare
  // with.
  ASSERT_TRUE(pending.has_value());
  const core::U256 pending_base_fee = core::from_quantity(member_text(*pending, "baseFeePerGas")).value();
  const auto fees = rpc::fees(client);
  ASSERT_TRUE(fees.has_value()) << core::error_text(fees.error());
  EXPECT_EQ(fees->base_fee, pending_base_fee);
  EXPECT_FALSE(core::is_zero(fees->base_fee));
  EXPECT_GE(fees->priority_fee, core::from_u64(1'000'000'000));
  // Recomputes 2 * base + tip. For example, a 1 gwei base fee with the 1 gwei tip floor would give
  // 3 gwei.
  EXPECT_EQ(fees->max_fee, *core::checked_add(*core::checked_add(fees->base_fee, fees->base_fee), fees->priority_fee));

  // A plain payment costs at least its intrinsic 21000 gas (this chain's estimate adds a little).
  const core::U256 amount = u256("1500000000000000000");  // 1.5 CVN
  JsonValue payment = JsonValue::object();
  payment.set("from", JsonValue::string(core::checksum_text(sender)));
  payment.set("to", JsonValue::string(core::checksum_text(receiver)));
  payment.set("value", JsonValue::string(core::to_quantity(amount)));
  const auto gas = estimate_gas(client, payment);
  ASSERT_TRUE(gas.has_value()) << core::error_text(gas.error());
  EXPECT_GE(*gas, 21000u);
  EXPECT_LT(*gas, 22000u);

  // eth_call: the identity precompile at address 4 hands its input back.
  JsonValue echo = JsonValue::object();
  // Address 4 is the identity precompile, so 0xc0ffee must come back unchanged through call.
  echo.set("to", JsonValue::string("0x0000000000000000000000000000000000000004"));
  echo.set("data", JsonValue::string("0xc0ffee"));
  const auto echoed = call(client, echo);
  ASSERT_TRUE(echoed.has_value()) << core::error_text(echoed.error());
  EXPECT_EQ(core::hex_encode(*echoed), "0xc0ffee");

  // Sign and broadcast.
  core::Eip1559Tx tx;
  // Nonce, fees and gas all come from the node calls checked above, so the transaction is built
  // only from their answers.
  tx.chain_id = *chain_id;
  tx.nonce = *nonce;
  tx.max_priority_fee_per_gas = fees->priority_fee;
  tx.max_fee_per_gas = fees->max_fee;
  tx.gas_limit = *gas;
  tx.to = receiver;
  tx.value = amount;
  // The typed EIP-1559 transaction is wrapped as a Transaction, the type that signing_payload and
  // signed_bytes both take.
  const core::Transaction transaction = tx;
  const core::Hash32 digest = core::keccak256(core::signing_payload(transaction));
  const core::Signature signature = sign(digest, kAccount0Key);
  // Recovering the signer before broadcasting tells a bad signature apart from a refusal by the
  // node.
  ASSERT_EQ(core::recover_signer(digest, signature).value_or(core::Address{}), sender);
  const core::Bytes raw = core::signed_bytes(transaction, signature);
  const auto hash = send_raw_transaction(client, raw);
  ASSERT_TRUE(hash.has_value()) << core::error_text(hash.error());
  // A transaction's hash is the keccak of its signed bytes, so the node's answer can be checked
  // locally.
  EXPECT_EQ(*hash, core::keccak256(raw));
  // The same bytes again: the node's refusal arrives as the call's failure, with the node's own words.
  const auto again = send_raw_transaction(client, raw);
  // The node refuses a transaction it already holds, and send_raw_transaction reports that refusal
  // as a failure rather than a hash.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, core::ErrorKind::Rpc);
  EXPECT_EQ(again.error().message.rfind("eth_sendRawTransaction: ", 0), 0u) << again.error().message;
  // The message is longer than the prefix alone, so some text from the node follows it.
  EXPECT_GT(again.error().message.size(), std::string_view("eth_sendRawTransaction: ").size());

  // Read it back: the chain mines each transaction into its own block at once.
  const auto sent = transaction_by_hash(client, *hash);
  ASSERT_TRUE(sent.has_value() && sent->has_value());
  // The node may write the sender in another case, so both sides are lowered before comparing.
  EXPECT_EQ(lower(member_text(**sent, "from")), lower(std::string(kAccount0)));
  const auto receipt = transaction_receipt(client, *hash);
  ASSERT_TRUE(receipt.has_value() && receipt->has_value());
  EXPECT_EQ(member_text(**receipt, "status"), "0x1");
  // blockNumber is a quantity string; from_quantity and then to_u64 turn it into a plain number.
  const std::uint64_t block = *core::to_u64(core::from_quantity(member_text(**receipt, "blockNumber")).value());
  // Block 1, because the chain stood at block 0 and mines each transaction into a block of its
  // own.
  EXPECT_EQ(block, 1u);
  const auto head = block_number(client);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, block);
  const auto receiver_balance = rpc::balance(client, receiver);
  ASSERT_TRUE(receiver_balance.has_value());
  // The 10^22 starting balance plus 1.5 * 10^18 gives 10001.5 * 10^18. The gas is paid by the
  // sender, so the receiver gains exactly the amount.
  EXPECT_EQ(*receiver_balance, u256("10001500000000000000000"));
  const auto next_nonce = rpc::nonce(client, sender);
  ASSERT_TRUE(next_nonce.has_value());
  // The sender's pending count moves from 0 to 1 after one accepted send.
  EXPECT_EQ(*next_nonce, 1u);
  // For a hash no transaction has, the node answers null, which transaction_receipt reports as an
  // empty optional rather than a failure.
  const auto unknown = transaction_receipt(client, core::Hash32{});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());

  // The verdict, from the headers as the command-line wallet reads them.
  std::vector<core::Header> headers;
  // Collects headers from block 0 to the head inclusive, so headers[n] is block n, which the loop
  // further down relies on.
  for (std::uint64_t number = 0; number <= *head; ++number) {
    const auto header = block_header(client, number);
    ASSERT_TRUE(header.has_value() && header->has_value()) << number;
    headers.push_back(**header);
  }
  EXPECT_GT(headers.back().timestamp, 0u);
  EXPECT_GE(headers.back().timestamp, headers.front().timestamp);
  // Work per second over all these headers; minutes_of_work uses it to turn the difficulty above
  // the block into minutes.
  const double rate = core::work_per_second(headers);
  std::vector<core::U256> above;
  // Difficulties of the blocks mined after the transaction's block. With block 1 as the head, this
  // list is empty.
  for (std::uint64_t number = block + 1; number <= *head; ++number) above.push_back(headers[number].difficulty);
  core::ChainView view;
  view.head = *head;
  view.head_unix = headers.back().timestamp;
  // now is set to the head's timestamp, so the verdict does not depend on the wall clock.
  view.now_unix = headers.back().timestamp;
  view.work_minutes_on_top = core::minutes_of_work(above, rate);
  const core::SettlementVerdict verdict =
      core::settlement_status(core::TxIncluded{block}, amount, view, core::default_policy());
  EXPECT_EQ(verdict.word, "included");
  // The default policy wants 6 blocks for 1.5 CVN, and the payment has depth 1 with no work on
  // top, so it is included but not met.
  EXPECT_EQ(verdict.why, "in block 1, 1 of 6 blocks for 1.5 CVN, 0 of 2 minutes of work on top");
  EXPECT_EQ(verdict.depth, 1u);
  EXPECT_EQ(verdict.met, false);
}

}  // namespace
}  // namespace rpc
