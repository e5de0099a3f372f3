/*
 * Tests tx_status against scripted fake nodes with a fixed system clock, one history entry and two
 * recorded reorganisations. Each test scripts the node's answers in the order tx_status asks for
 * them (receipt, transaction, then block headers). It checks both the JSON answer and the exact
 * sequence of requests, including which block numbers were fetched. The cases cover bad hash text
 * refused with no node traffic, node errors passed through, the state and judged amount taken from
 * receipts and history, the observed chain view, and the work-on-top figure with its block ranges.
 */
#include "engine/chain/tx_status.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/hex.h"
#include "core/json.h"
#include "core/u256.h"
#include "engine/engine_state.h"
#include "engine/test_engine_state.h"
#include "testing/fake_node.h"
#include "testing/platform_fakes.h"

namespace {

using corvan_testing::error_reply;
using corvan_testing::FakeNode;
using corvan_testing::Reply;
using corvan_testing::result_reply;
using engine_test::TestEngine;

// System time in seconds for every test; the reorg events and the expected now_unix are based on
// it.
constexpr std::uint64_t kNow = 2'000'000;
// 64 lowercase hex digits after "0x": the one hash stored in history.
const std::string kHash = "0x" + [] {
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += "ab";
  return digits;
}();
// The same digits in upper case with an upper-case prefix, used to check the case-insensitive
// history match.
const std::string kUpperHash = "0X" + [] {
  std::string digits;
  for (int i = 0; i < 32; ++i) digits += "AB";
  return digits;
}();
const std::string kTwentyCvn = "\"0x1158e460913d00000\"";  // above the first band's 10 CVN: 30 blocks

std::string quantity(std::uint64_t n) { return core::to_quantity(core::from_u64(n)); }

// Renders a member as JSON text, or a marker when absent, so a failed comparison prints something
// readable.
std::string text_of(const core::JsonValue* value) { return value == nullptr ? "(absent)" : core::to_json(*value); }

// The block numbers of the node's eth_getBlockByNumber calls, in order.
std::vector<std::uint64_t> blocks_asked(const FakeNode& node) {
  // Decodes the first parameter of each header request, a quantity text, back to its block number.
  std::vector<std::uint64_t> numbers;
  for (const auto& request : node.requests()) {
    if (request.method() != "eth_getBlockByNumber") continue;
    const core::JsonValue params = request.params();
    numbers.push_back(core::to_u64(core::from_quantity(*params.as_array()->at(0).as_string()).value()).value());
  }
  return numbers;
}

class TxStatusTest : public ::testing::Test {
 protected:
  // The default settings point at node_; cases that need their own replies point settings.rpc at a
  // fresh node.
  TxStatusTest() : engine_(node_.url()) {
    clock_.unix = kNow;
    engine::EngineState& state = engine_.state;
    // The entry's value is 20 CVN, which the verdict places in the 30-block band.
    state.history.push_back(engine::Sent{
        .hash = kHash,
        .to = {},
        .value = core::from_quantity("0x1158e460913d00000").value(),
        .sent_unix = 500,
        .sentences = {"Send 20 CVN", "Fee"},
    });
    // One event 90,000 s ago with depth 5, past a day (86,400 s) but inside the week, and one 100
    // s ago with depth 2. So the day's deepest is 2 and the week's is 5.
    state.watch_view.reorg_events = {{kNow - 90'000, 5}, {kNow - 100, 2}};
  }

  core::Result<core::JsonValue> status(std::string_view text) { return engine::tx_status(engine_.state, text, clock_); }

  FakeNode node_;
  TestEngine engine_;
  corvan_testing::FakeClock clock_;
};

TEST_F(TxStatusTest, RefusesTextsThatAreNoHashBeforeAskingTheNode) {
  // Non-hex digits, an odd digit count, 31 bytes, the empty text and 33 bytes. Texts the decoder
  // accepts fail on the length and the others with the decoder's own error; the node is never
  // asked.
  const std::string texts[] = {"0xzz", "0xabc", kHash.substr(0, 64), "", kHash + "00"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto answer = status(text);
    ASSERT_FALSE(answer.has_value());
    const auto decoded = core::hex_decode(text);
    if (decoded) {
      EXPECT_EQ(answer.error(), core::fail(core::ErrorKind::Input, "a hash has 32 bytes").error());
    } else {
      EXPECT_EQ(answer.error(), decoded.error()) << "the decoder's own error";
    }
  }
  EXPECT_TRUE(node_.requests().empty());
}

TEST_F(TxStatusTest, AFailedReceiptOrTransactionCallIsTheAnswer) {
  // The receipt call's error is returned as is, in the node's error text with the method name.
  node_.script(error_reply("no receipts here"));
  auto answer = status(kHash);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(core::error_text(answer.error()), "node: eth_getTransactionReceipt: no receipts here");

  // A null receipt lets the call go on to the transaction, whose error is then the answer.
  node_.script(result_reply("null"));
  node_.script(error_reply("busy"));
  answer = status(kHash);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(core::error_text(answer.error()), "node: eth_getTransactionByHash: busy");
}

// With the head at 0, a receipt costs one header call (block 0, the whole rate window).
TEST_F(TxStatusTest, ReadsTheStateFromTheReceiptAndTheHistory) {
  const std::string tx = R"({"hash":"x","value":"0x1"})";
  struct Case {
    std::string name;
    std::string text;
    std::string receipt;
    std::string transaction;
    std::string state;
    bool in_history;
    std::uint64_t band_blocks;  // tells which amount was judged; 0: no band (not included)
  };
  // Success needs exactly "0x1": "0x01" and "0x0" revert, while no status or a numeric one count
  // as included. Without "0x" the text matches no history entry, so the sent time is now and the
  // amount is the node's. 20 CVN gives the 30-block band; the small 0x1, a null transaction or an
  // unreadable value give 6.
  const Case cases[] = {
      {"included", kHash, R"({"blockNumber":"0x5","status":"0x1"})", tx, R"({"block":5,"state":"included"})", true, 30},
      {"a history hash in upper case", kUpperHash, R"({"blockNumber":"0x5","status":"0x1"})", tx,
       R"({"block":5,"state":"included"})", true, 30},
      {"reverted", kHash, R"({"blockNumber":"0x7","status":"0x0"})", tx, R"({"block":7,"state":"reverted"})", true, 0},
      {"one with a leading zero is not success", kHash, R"({"blockNumber":"0x7","status":"0x01"})", tx,
       R"({"block":7,"state":"reverted"})", true, 0},
      {"no status", kHash, R"({"blockNumber":"0x7"})", tx, R"({"block":7,"state":"included"})", true, 30},
      {"a status that is not text", kHash, R"({"blockNumber":"0x7","status":1})", tx,
       R"({"block":7,"state":"included"})", true, 30},
      {"a block number that does not read", kHash, R"({"blockNumber":"0xzz","status":"0x1"})", tx,
       R"({"block":0,"state":"included"})", true, 30},
      {"a receipt that is not an object", kHash, "[1]", tx, R"({"block":0,"state":"included"})", true, 30},
      {"unknown to the node", kHash, "null", "null", R"({"sent_unix":500,"state":"dropped"})", true, 0},
      {"in the pool", kHash, "null", tx, R"({"sent_unix":500,"state":"submitted"})", true, 0},
      {"without 0x: no history entry, sent now", kHash.substr(2), "null", tx,
       R"({"sent_unix":2000000,"state":"submitted"})", false, 0},
      {"without 0x: the node's amount", kHash.substr(2), R"({"blockNumber":"0x5","status":"0x1"})",
       R"({"value":)" + kTwentyCvn + "}", R"({"block":5,"state":"included"})", false, 30},
      {"a small amount at the node", kHash.substr(2), R"({"blockNumber":"0x5","status":"0x1"})", tx,
       R"({"block":5,"state":"included"})", false, 6},
      {"no transaction at the node: amount 0", kHash.substr(2), R"({"blockNumber":"0x5","status":"0x1"})", "null",
       R"({"block":5,"state":"included"})", false, 6},
      {"a value that does not read: amount 0", kHash.substr(2), R"({"blockNumber":"0x5","status":"0x1"})",
       R"({"value":20})", R"({"block":5,"state":"included"})", false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh node for each case keeps one case's scripts and request log from reaching the next.
    FakeNode node;
    engine_.state.settings.rpc = node.url();
    node.script(result_reply(c.receipt));
    node.script(result_reply(c.transaction));
    // The third reply answers the single header request for block 0 that a receipt causes with the
    // head at 0; without a receipt it is never used.
    node.script(result_reply("null"));
    const auto answer = status(c.text);
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());

    EXPECT_EQ(text_of(answer->find("hash")), core::json_quote(c.text));
    EXPECT_EQ(text_of(answer->find("state")), c.state);
    EXPECT_EQ(text_of(answer->find("sentences")), c.in_history ? R"(["Send 20 CVN","Fee"])" : "null");
    const core::JsonValue* view = answer->find("view");
    ASSERT_NE(view, nullptr);
    if (c.band_blocks != 0) {
      EXPECT_EQ(text_of(view->find("band_blocks")), std::to_string(c.band_blocks));
    }
    const auto requests = node.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method(), "eth_getTransactionReceipt");
    // The receipt request always carries the lowercase "0x" form of the parsed hash, whatever the
    // case or prefix of the text, while the answer's hash echoes the text.
    EXPECT_EQ(core::to_json(requests[0].params()), "[\"" + kHash + "\"]");
    EXPECT_EQ(requests[1].method(), "eth_getTransactionByHash");
    EXPECT_EQ(blocks_asked(node), c.receipt == "null" ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{0});
  }
}

TEST_F(TxStatusTest, ObservesTheViewsHeadAndTheReorganisationsOfADayAndAWeek) {
  // The receipt and the transaction are both null, so the state is dropped, no header is read and
  // the work on top is 0.
  engine_.state.watch_view.head = 0;
  engine_.state.watch_view.head_unix = 77;
  node_.script(result_reply("null"));
  node_.script(result_reply("null"));
  const auto answer = status(kHash);
  ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
  EXPECT_EQ(text_of(answer->find("observations")),
            R"({"deepest_reorg_24h":2,"deepest_reorg_7d":5,"head":0,"head_unix":77,"now_unix":2000000,)"
            R"("work_minutes_on_top":0.0})");
}

// A header as the node sends it.
Reply header(std::uint64_t difficulty, std::uint64_t timestamp) {
  // Only difficulty and timestamp vary between the headers used below.
  return result_reply(R"({"difficulty":")" + quantity(difficulty) + R"(","hash":"h","timestamp":")" +
                      quantity(timestamp) + R"("})");
}

// Inclusive at both ends, like the block ranges tx_status reads.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> numbers;
  for (std::uint64_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

std::vector<std::uint64_t> joined(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(TxStatusTest, MeasuresTheWorkOnTopAtTheRateOfTheHeadsLast33Blocks) {
  struct Case {
    std::string name;
    std::uint64_t block;
    std::uint64_t head;
    std::map<std::uint64_t, Reply> on_top;  // answers by block number; any other: no such block
    std::map<std::uint64_t, Reply> window;
    std::vector<std::uint64_t> asked;
    double minutes;
  };
  // Rate (300 + 600 + 1200) / (1100 - 1000) = 21 per second; block 8's difficulty opens the window only.
  const std::map<std::uint64_t, Reply> window = {{8, header(999, 1000)},  {20, error_reply("x")},
                                                 {30, header(300, 1050)}, {39, header(600, 1080)},
                                                 {40, header(1200, 1100)}};
  // Block 38 under head 40 adds 600 + 1200 = 1800 on top, which at 21 per second is 1800/21 s.
  // With head 10 the window is 0..10 and its rate 100 per 10 s, so 100 on top is 10 s. A block
  // 1000 deep reads only 101..356 on top, then the window 1068..1100. A head below the block reads
  // only the window 0..0. One header in the window gives no rate and 0 minutes.
  const Case cases[] = {
      {"chosen difficulties and times", 38, 40, {{39, header(600, 1080)}, {40, header(1200, 1100)}}, window,
       joined({39, 40}, range(8, 40)), 1800.0 / 21.0 / 60.0},
      {"a header on top that fails only lowers the figure", 38, 40, {{39, error_reply("x")}, {40, header(1200, 1100)}},
       window, joined({39, 40}, range(8, 40)), 1200.0 / 21.0 / 60.0},
      {"a receipt in the head block: nothing on top", 40, 40, {}, window, range(8, 40), 0.0},
      {"a head below 32: the window starts at block 0", 8, 10, {{9, header(50, 1)}, {10, header(50, 2)}},
       {{0, header(1, 0)}, {10, header(100, 10)}}, joined({9, 10}, range(0, 10)), 100.0 / 10.0 / 60.0},
      {"1000 blocks deep: only the 256 after it count", 100, 1100, {}, {}, joined(range(101, 356), range(1068, 1100)),
       0.0},
      {"a head below the block (a failed watch step)", 5, 0, {}, {}, {0}, 0.0},
      {"one header alone gives no rate", 38, 40, {{39, header(600, 1080)}}, {{40, header(1200, 1100)}},
       joined({39, 40}, range(8, 40)), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    engine_.state.settings.rpc = node.url();
    engine_.state.watch_view.head = c.head;
    // Every case has a successful receipt; the transaction is null, so the amount comes from the
    // history entry.
    node.script(result_reply(R"({"blockNumber":")" + quantity(c.block) + R"(","status":"0x1"})"));
    node.script(result_reply("null"));
    // Uses the same limit as the code, so the first requests are answered from on_top and the rest
    // from the window map. Any block missing from its map answers null, as no such block.
    const std::uint64_t top_count = c.block < c.head ? std::min<std::uint64_t>(256, c.head - c.block) : 0;
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      const std::uint64_t n = c.asked[i];
      const auto& answers = i < top_count ? c.on_top : c.window;
      const auto found = answers.find(n);
      node.script(found != answers.end() ? found->second : result_reply("null"));
    }
    const auto answer = status(kHash);
    ASSERT_TRUE(answer.has_value()) << core::error_text(answer.error());
    // The requested blocks must match exactly: the on-top range first, then the window.
    EXPECT_EQ(blocks_asked(node), c.asked);
    const core::JsonValue* minutes = answer->find("observations")->find("work_minutes_on_top");
    ASSERT_TRUE(minutes->as_f64().has_value());
    EXPECT_DOUBLE_EQ(*minutes->as_f64(), c.minutes);
  }
}

}  // namespace
