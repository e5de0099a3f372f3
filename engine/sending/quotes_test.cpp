/*
 * Tests build_quote and quote_payment against a fake node, scripted with a reply per JSON-RPC
 * method, and a fake clock that each test moves by hand. QuoteFixture gives a state whose signer
 * status carries kWallet and quotes 1.5 CVN to kTo. usual_node supplies the nonce and fee replies
 * every successful build needs. Table tests run each case on a fresh fixture under SCOPED_TRACE.
 * They compare answer members as JSON text and check which quotes the state holds and which
 * methods the node was never asked.
 */
#include "engine/sending/quotes.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/amount.h"
#include "core/hex.h"
#include "core/simulation.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "testing/fake_node.h"
#include "testing/platform_fakes.h"

namespace {

using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::result_reply;
using engine_test::TestEngine;

constexpr std::string_view kWallet = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";
constexpr std::string_view kTo = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
// A plain CALL from the wallet to kTo that succeeds; the first test derives its expected lines
// from it rather than writing them out.
const std::string kTrace = R"({"type":"CALL","from":"0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266",)"
                           R"("to":"0x70997970c51812dc3a010c7d01b50e0d17dc79c8","value":"0x14d1120d7b160000",)"
                           R"("gas":"0x5208","gasUsed":"0x5208","input":"0x"})";

core::Address address(std::string_view text) { return *core::parse_address(text); }

// Nonce 7, base fee 1 gwei and tip 1 gwei (max fee 3 gwei) unless the case says otherwise.
void usual_node(FakeNode& node, std::string_view base_fee = "\"0x3b9aca00\"") {
  // These three replies are all a build needs before the estimate and the simulation.
  node.on({"eth_getTransactionCount", std::nullopt}, result_reply("\"0x7\""));
  node.on({"eth_getBlockByNumber", std::nullopt}, result_reply(R"({"baseFeePerGas":)" + std::string(base_fee) + "}"));
  node.on({"eth_maxPriorityFeePerGas", std::nullopt}, result_reply("\"0x3b9aca00\""));
}

// Counts the requests of one method, to prove a step was skipped.
std::size_t asked(const FakeNode& node, std::string_view method) {
  std::size_t count = 0;
  for (const auto& request : node.requests()) count += request.method() == method;
  return count;
}

struct QuoteFixture {
  FakeNode node;
  TestEngine engine{node.url()};
  corvan_testing::FakeClock clock;

  QuoteFixture() {
    core::JsonValue status = engine_test::signer_status(true);
    status.set("address", core::JsonValue::string(std::string(kWallet)));
    engine.state.signer_status = std::move(status);
  }
  // The amount is dereferenced unchecked, so callers pass only amounts parse_amount accepts.
  core::Result<core::JsonValue> quote(const core::Bytes& data = {}, std::string_view amount = "1.5") {
    auto value = core::parse_amount(amount);
    return engine::build_quote(engine.state, address(kTo), *value, data, clock);
  }
};

// Comparing JSON text lets a missing or wrong-typed member fail an EXPECT_EQ instead of crashing.
std::string text_of(const core::JsonValue& answer, std::string_view name) {
  const core::JsonValue* member = answer.find(name);
  return member != nullptr ? core::to_json(*member) : "<absent>";
}

// The gas limit, the simulation and whether the quote is kept, by what the node says of the estimate,
// the call and the trace.
TEST(BuildQuoteTest, GasSimulationAndStoringFollowTheNode) {
  const core::Bytes data = {0xde, 0xad};
  // Built from the same trace the fake node returns, so the expected lines follow whatever
  // expected_effects writes.
  const std::string expected_lines = [] {
    core::JsonValue lines = core::JsonValue::array();
    for (auto& line : core::expected_effects(*core::parse_json(kTrace), address(kWallet)).lines) {
      lines.push(core::JsonValue::string(line));
    }
    return core::to_json(lines);
  }();
  struct Case {
    std::string why;
    core::Bytes data;
    std::function<void(FakeNode&)> script;
    std::string fee_max_wei;  // gas limit times 3 gwei
    bool sendable;
    std::string simulation;
    std::vector<std::string> never_asked;
  };
  // on and both compose node scripts; both runs a then b through the comma operator.
  const auto on = [](std::string method, corvan_testing::Reply reply) {
    return [method, reply](FakeNode& node) { node.on({method, std::nullopt}, reply); };
  };
  const auto both = [](std::function<void(FakeNode&)> a, std::function<void(FakeNode&)> b) {
    return [a, b](FakeNode& node) { a(node), b(node); };
  };
  const auto call_ok = both(on("eth_call", result_reply("\"0x\"")), on("debug_traceCall", result_reply(kTrace)));
  // 21000 gas at 3 gwei gives 63000000000000 wei; 60000 gives 180000000000000 and 10 gives
  // 30000000000. Both refused-estimate cases have gas 0, so fee 0, not sendable, and neither
  // eth_call nor the trace is asked. A failing call on a payment stays sendable at 21000 gas.
  const Case cases[] = {
      {"a payment: 21000 without asking", {}, call_ok, "63000000000000", true,
       R"({"lines":)" + expected_lines + R"(,"ok":true,"text":"expected to succeed","trace":true})",
       {"eth_estimateGas"}},
      {"an estimate of 50000 gives 60000", data, both(on("eth_estimateGas", result_reply("\"0xc350\"")), call_ok),
       "180000000000000", true, R"({"lines":)" + expected_lines + R"(,"ok":true,"text":"expected to succeed","trace":true})",
       {}},
      {"an estimate of 9 gives 10", data, both(on("eth_estimateGas", result_reply("\"0x9\"")), call_ok), "30000000000",
       true, R"({"lines":)" + expected_lines + R"(,"ok":true,"text":"expected to succeed","trace":true})", {}},
      {"a refused estimate", data, on("eth_estimateGas", error_reply("execution reverted")), "0", false,
       R"({"lines":[],"ok":false,"text":"the chain refuses this: node: eth_estimateGas: execution reverted","trace":false})",
       {"eth_call", "debug_traceCall"}},
      {"an estimate whose margin does not fit 64 bits", data,
       on("eth_estimateGas", result_reply("\"0xd555555555555556\"")), "0", false,
       R"({"lines":[],"ok":false,"text":"the chain refuses this: node: gas estimate does not fit","trace":false})",
       {"eth_call", "debug_traceCall"}},
      {"a failing call", {}, on("eth_call", error_reply("out of gas")), "63000000000000", true,
       R"({"lines":[],"ok":false,"text":"this would fail: node: eth_call: out of gas","trace":false})",
       {"debug_traceCall"}},
      {"a failing trace", {},
       both(on("eth_call", result_reply("\"0x\"")), on("debug_traceCall", error_reply("method not found"))),
       "63000000000000", true,
       R"x({"lines":["simulated without a trace (node: debug_traceCall: method not found)"],"ok":true,)x"
       R"x("text":"expected to succeed","trace":false})x",
       {}},
  };
  // A fresh fixture per case keeps replies and stored quotes from leaking between cases; each
  // case's script is added after usual_node.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QuoteFixture f;
    usual_node(f.node);
    c.script(f.node);
    auto answer = f.quote(c.data);
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
    EXPECT_EQ(text_of(*answer, "fee_max_wei"), "\"" + c.fee_max_wei + "\"");
    EXPECT_EQ(text_of(*answer, "sendable"), c.sendable ? "true" : "false");
    EXPECT_EQ(text_of(*answer, "simulation"), c.simulation);
    EXPECT_EQ(text_of(*answer, "nonce"), "7");
    // An id that is not a string becomes empty, which no stored quote has.
    const std::string id = answer->find("quote_id")->as_string() ? *answer->find("quote_id")->as_string() : "";
    // The id is always answered but stored only when sendable.
    EXPECT_EQ(f.engine.state.quotes.contains(id), c.sendable);
    for (const std::string& method : c.never_asked) EXPECT_EQ(asked(f.node, method), 0u) << method;
  }
}

// A failing eth_call keeps the simulation short; the payment is still sendable. The volatile
// members are then replaced so the rest compares as one text. 1.5 CVN plus the 0.000063 fee
// maximum gives 1.500063. display_to keeps the address's first and last digits around an ellipsis.
TEST(BuildQuoteTest, AnswerOfAPaymentHasItsFigures) {
  QuoteFixture f;
  usual_node(f.node);
  f.node.on({"eth_call", std::nullopt}, error_reply("no"));
  auto answer = f.quote();
  ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
  const std::string id = *answer->find("quote_id")->as_string();
  ASSERT_EQ(id.size(), 34u);
  EXPECT_TRUE(core::hex_decode(id).has_value());
  core::JsonValue expected = *answer;
  expected.set("quote_id", core::JsonValue::string("ID"));
  expected.set("simulation", core::JsonValue::null());
  expected.set("sentences", core::JsonValue::null());
  EXPECT_EQ(core::to_json(expected),
            R"({"display_to":"0x709979…79C8","enough":true,"fee_max_cvn":"0.000063","fee_max_wei":"63000000000000",)"
            R"("nonce":7,"quote_id":"ID","sendable":true,"sentences":null,"simulation":null,)"
            R"("total_max_cvn":"1.500063","total_max_wei":"1500063000000000000","value_cvn":"1.5",)"
            R"("value_wei":"1500000000000000000","watch_only":false})");
  // The stored envelope is sent from the wallet, and its sentences are the ones answered.
  const engine::Quote& stored = f.engine.state.quotes.at(id);
  EXPECT_EQ(stored.envelope.from, address(kWallet));
  EXPECT_EQ(core::to_json(answer->find("sentences") ? *answer->find("sentences") : core::JsonValue()),
            [&] {
              core::JsonValue lines = core::JsonValue::array();
              for (const auto& line : stored.envelope.sentences) lines.push(core::JsonValue::string(line));
              return core::to_json(lines);
            }());
}

// Whether the balance the watcher knows covers value and fee maximum, and what a fee product too large
// for 256 bits gives.
TEST(BuildQuoteTest, EnoughComparesTheKnownBalanceWithTheTotal) {
  struct Case {
    std::string why;
    std::optional<std::string> balance;
    std::string base_fee;
    std::string enough;
    std::string fee_max_wei;
  };
  // Exactly the total is enough, since only a smaller balance fails; one wei less is not. The last
  // base fee makes gas times max fee exceed 256 bits, so fee_max_wei falls to 0 while the build
  // still succeeds.
  const Case cases[] = {
      {"no balance known", std::nullopt, "\"0x3b9aca00\"", "true", "\"63000000000000\""},
      {"exactly the total", "1500063000000000000", "\"0x3b9aca00\"", "true", "\"63000000000000\""},
      {"one unit less", "1500062999999999999", "\"0x3b9aca00\"", "false", "\"63000000000000\""},
      {"a fee product over 256 bits", std::nullopt,
       "\"0x4000000000000000000000000000000000000000000000000000000000000000\"", "true", "\"0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QuoteFixture f;
    usual_node(f.node, c.base_fee);
    f.node.on({"eth_call", std::nullopt}, error_reply("no"));
    // The balance is read in wei, the unit total_max is compared in.
    if (c.balance) f.engine.state.watch_view.balance = *core::parse_decimal(*c.balance);
    auto answer = f.quote();
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
    EXPECT_EQ(text_of(*answer, "enough"), c.enough);
    EXPECT_EQ(text_of(*answer, "fee_max_wei"), c.fee_max_wei);
  }
}

// Pruning runs only during a build, so the check follows the third quote; a quote exactly 180 s
// old is removed.
TEST(BuildQuoteTest, ANewQuotePrunesThoseOf180SecondsAndMore) {
  QuoteFixture f;
  usual_node(f.node);
  f.node.on({"eth_call", std::nullopt}, error_reply("no"));
  f.clock.monotonic = 1'000'000;
  const std::string old = *f.quote()->find("quote_id")->as_string();
  f.clock.monotonic += 1000;
  const std::string younger = *f.quote()->find("quote_id")->as_string();
  f.clock.monotonic += 179'000;  // the first is 180 s old, the second 179 s
  const std::string newest = *f.quote()->find("quote_id")->as_string();
  EXPECT_FALSE(f.engine.state.quotes.contains(old));
  EXPECT_TRUE(f.engine.state.quotes.contains(younger));
  EXPECT_TRUE(f.engine.state.quotes.contains(newest));
}

// With no signer address but a watch record, the sender is the watched address, kTo here, and
// watch_only is true.
TEST(BuildQuoteTest, AWatchOnlyWalletQuotesFromItsWatchedAddress) {
  QuoteFixture f;
  usual_node(f.node);
  f.node.on({"eth_call", std::nullopt}, error_reply("no"));
  f.engine.state.signer_status = core::JsonValue::object();
  f.engine.state.watch = engine::WatchFile{true, address(kTo), 0};
  auto answer = f.quote();
  ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
  EXPECT_EQ(text_of(*answer, "watch_only"), "true");
  EXPECT_EQ(f.engine.state.quotes.at(*answer->find("quote_id")->as_string()).envelope.from, address(kTo));
}

// Failures that end the quote: nothing stored, and without a wallet the node is never asked.
TEST(BuildQuoteTest, FailuresStoreNothing) {
  struct Case {
    std::string why;
    std::function<void(QuoteFixture&)> set_up;
    std::string error;
    bool node_asked;
  };
  // An address that does not parse counts as no wallet, and neither of the first two cases reaches
  // the node.
  const Case cases[] = {
      {"no wallet", [](QuoteFixture& f) { f.engine.state.signer_status = core::JsonValue::object(); },
       "refused: no wallet", false},
      {"an address that is no address",
       [](QuoteFixture& f) { f.engine.state.signer_status.set("address", core::JsonValue::string("0x12")); },
       "refused: no wallet", false},
      {"the nonce call fails",
       [](QuoteFixture& f) {
         // Registered before usual_node; the expected error shows this reply is the one the node
         // gives.
         f.node.on({"eth_getTransactionCount", std::nullopt}, error_reply("busy"));
         usual_node(f.node);
       },
       "node: eth_getTransactionCount: busy", true},
      {"the fee call fails",
       [](QuoteFixture& f) {
         // eth_getBlockByNumber is the fee request that fails here.
         f.node.on({"eth_getBlockByNumber", std::nullopt}, error_reply("busy"));
         usual_node(f.node);
       },
       "node: eth_getBlockByNumber: busy", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QuoteFixture f;
    c.set_up(f);
    auto answer = f.quote();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(core::error_text(answer.error()), c.error);
    EXPECT_TRUE(f.engine.state.quotes.empty());
    // Only the two node failures leave requests behind.
    EXPECT_EQ(!f.node.requests().empty(), c.node_asked);
  }
}

// No reply is registered, but none is needed: parsing comes first, address before amount, and no
// request is made.
TEST(QuotePaymentTest, ReadsRecipientAndAmountFirst) {
  QuoteFixture f;
  auto bad_to = engine::quote_payment(f.engine.state, "0x12", "1", f.clock);
  ASSERT_FALSE(bad_to.has_value());
  EXPECT_EQ(core::error_text(bad_to.error()), "an address has 40 hex digits, not 2");
  auto bad_amount = engine::quote_payment(f.engine.state, kTo, "x", f.clock);
  ASSERT_FALSE(bad_amount.has_value());
  EXPECT_EQ(core::error_text(bad_amount.error()), "not a decimal number: x");
  EXPECT_TRUE(f.node.requests().empty());
}

}  // namespace
