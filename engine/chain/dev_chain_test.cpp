// The watcher and the transaction status on a real development chain: a payment sent by a development
// account with the node's own eth_sendTransaction, followed until it is included.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/chain.h"
#include "core/json.h"
#include "engine/chain/chain_watch.h"
#include "engine/chain/tx_status.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "rpc/rpc_client.h"
#include "testing/dev_chain.h"
#include "testing/platform_fakes.h"

namespace {

// Development accounts 0 and 1 of the chain, funded with 10000 CVN each at its start.
constexpr std::string_view kAccount0 = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
// The payment's recipient.
constexpr std::string_view kAccount1 = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";

// Renders a found member as JSON text so expectations compare strings; "(absent)" keeps a missing
// member apart from a present null.
std::string text_of(const core::JsonValue* value) { return value == nullptr ? "(absent)" : core::to_json(*value); }

TEST(EngineDevChainTest, WatchesTheChainAndFollowsAPaymentUntilItIsIncluded) {
  // Starts a development chain; if it cannot start, the assert stops the test with the reason.
  auto started = corvan_testing::DevChain::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  const std::unique_ptr<corvan_testing::DevChain> chain = std::move(*started);
  engine_test::TestEngine engine(chain->url());
  engine::EngineState& state = engine.state;
  state.signer_status.set("address", core::JsonValue::string(std::string(kAccount0)));
  corvan_testing::FakeClock clock;
  clock.unix = 1'700'000'000;

  // On a fresh chain the head is block 0, so the store holds only that block and the balance is
  // the full funding: 10000 CVN as 10^22 base units.
  engine::watch_step(state, {clock});
  const engine::WatchView& view = state.watch_view;
  ASSERT_TRUE(view.node_ok) << view.last_error;
  EXPECT_EQ(view.chain_id, core::anvil_chain_id);
  // "0x" plus 64 hex digits.
  EXPECT_EQ(view.genesis.size(), 66u);
  EXPECT_EQ(state.network, core::identify_network(core::anvil_chain_id, view.genesis));
  EXPECT_EQ(view.head, 0u);
  ASSERT_EQ(view.recent_blocks.size(), 1u);
  EXPECT_EQ(view.recent_blocks.back().number, 0u);
  EXPECT_EQ(view.balance, core::parse_decimal("10000000000000000000000").value());

  rpc::RpcClient client(chain->url());
  core::JsonValue payment = core::JsonValue::object();
  payment.set("from", core::JsonValue::string(std::string(kAccount0)))
      .set("to", core::JsonValue::string(std::string(kAccount1)))
      .set("value", core::JsonValue::string("0x14d1120d7b160000"));  // 1.5 CVN
  // eth_sendTransaction has the node sign for account 0; the answer is the transaction's hash as
  // text.
  const auto sent = client.request("eth_sendTransaction", core::JsonValue::array({payment}));
  ASSERT_TRUE(sent.has_value()) << core::error_text(sent.error());
  ASSERT_TRUE(sent->is_string());
  const std::string hash = *sent->as_string();

  // A pass as the tick makes it once the chain has grown by the payment's block, timed for the record.
  const auto before = std::chrono::steady_clock::now();
  engine::watch_step(state, {clock});
  const auto took = std::chrono::steady_clock::now() - before;
  // Recorded as a test property, in microseconds.
  RecordProperty("watch_step_us", std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  ASSERT_TRUE(view.node_ok) << view.last_error;
  EXPECT_EQ(view.head, 1u);
  EXPECT_GT(view.head_unix, 0u);
  ASSERT_EQ(view.recent_blocks.size(), 2u);
  EXPECT_TRUE(view.reorg_events.empty()) << "the next block's parent is the stored head";
  ASSERT_TRUE(view.balance.has_value());
  // 9998.5 CVN is 10000 less the 1.5 sent, so a fee must bring the balance lower still.
  EXPECT_LT(*view.balance, core::parse_decimal("9998500000000000000000").value()) << "the amount and the fee";

  // The status reads the state the step has just filled, at the same clock time.
  const auto answer = engine::tx_status(state, hash, clock);
  ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
  EXPECT_EQ(text_of(answer->find("hash")), core::json_quote(hash));
  EXPECT_EQ(text_of(answer->find("state")), R"({"block":1,"state":"included"})");
  EXPECT_EQ(text_of(answer->find("sentences")), "null");
  const core::JsonValue* verdict = answer->find("view");
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(text_of(verdict->find("word")), "\"included\"");
  EXPECT_EQ(text_of(verdict->find("met")), "false") << "the chain's blocks carry no work on top";
  EXPECT_EQ(text_of(verdict->find("band_blocks")), "6") << "1.5 CVN is in the band up to 10 CVN";
  EXPECT_EQ(text_of(answer->find("observations")->find("head")), "1");
}

}  // namespace
