// The chain view as the window meets it in the built engine: a payment's status on the development
// chain, a reorganisation of it, window calls while the node is silent, and the idle lock of the real
// signer.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/u256.h"
#include "engine/test_dev_chain_engine.h"
#include "engine/test_window_host.h"
#include "platform/tcp.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"
#include "testing/signer_recorder.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::HttpAnswer;
using engine_test::json;
using engine_test::kAccount0;
using engine_test::kAccount1;
using engine_test::kWide;
using engine_test::text_of;
using engine_test::window_call;

constexpr std::string_view kAccount0Key = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

TEST(ChainViewProcessTest, APaymentOnTheDevelopmentChainReachesIncludedThroughTheWindow) {
  engine_test::DevChainEngine road;
  ASSERT_NE(road.chain, nullptr);
  ASSERT_NO_FATAL_FAILURE(road.start());

  core::JsonValue payment = core::JsonValue::object();
  payment.set("from", core::JsonValue::string(std::string(kAccount0)))
      .set("to", core::JsonValue::string(std::string(kAccount1)))
      .set("value", core::JsonValue::string("0x14d1120d7b160000"));  // 1.5 CVN
  const core::JsonValue sent = road.node("eth_sendTransaction", core::JsonValue::array({payment}));
  ASSERT_TRUE(sent.is_string()) << core::to_json(sent);
  const std::string hash = *sent.as_string();

  // The chain mines at once; the status follows the head the tick saw, whenever that was.
  HttpAnswer answer;
  core::JsonValue status;
  ASSERT_TRUE(corvan_testing::eventually(
      [&] {
        answer = road.call("GET", "api/tx/" + hash);
        status = json(answer.body);
        return answer.status == 200 && text_of(status.find("observations")->find("head")) != "0";
      },
      kWide))
      << answer.body;
  EXPECT_EQ(text_of(status.find("state")), R"({"block":1,"state":"included"})");
  EXPECT_EQ(text_of(status.find("view")->find("word")), "\"included\"");
  EXPECT_EQ(text_of(status.find("view")->find("met")), "false") << "the chain's blocks carry no work on top";
  EXPECT_EQ(text_of(status.find("view")->find("band_blocks")), "6") << "1.5 CVN is in the band up to 10 CVN";
  EXPECT_EQ(text_of(status.find("sentences")), "null");
  EXPECT_EQ(text_of(status.find("hash")), core::json_quote(hash));
}

// The deadline of an answer that must not wait for the node: generous for a loaded machine, far below the
// node client's 30 s.
constexpr auto kPrompt = std::chrono::seconds(5);

// The answer to a window call when it came within `limit`; none otherwise (the call is left to end on its
// own, when the engine answers or ends).
std::optional<HttpAnswer> answered_within(const corvan_testing::EngineHost& host, std::string method,
                                          std::string rest, std::string body, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<core::Result<HttpAnswer>>>();
  std::future<core::Result<HttpAnswer>> future = promise->get_future();
  std::thread([promise, port = host.line().port, path = "/t/" + host.line().token + "/" + rest,
               method = std::move(method), body = std::move(body)] {
    promise->set_value(corvan_testing::http_call(port, method, path, body));
  }).detach();
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  core::Result<HttpAnswer> answer = future.get();
  if (!answer) return std::nullopt;
  return *answer;
}

// A revert of 9 blocks on the development chain, of which the tick saw only the two ends, is recorded as
// depth 9; the blocks it never saw make the figures partial.
TEST(ChainViewProcessTest, ARevertOfNineBlocksIsRecordedAsDepthNine) {
  engine_test::DevChainEngine road;
  ASSERT_NE(road.chain, nullptr);
  ASSERT_NO_FATAL_FAILURE(road.start());
  const auto chain_head = [&]() -> std::uint64_t {
    const core::JsonValue head = road.node("eth_blockNumber", core::JsonValue::array());
    if (!head.is_string()) return 0;
    auto value = core::from_quantity(*head.as_string());
    return value ? core::to_u64(*value).value_or(0) : 0;
  };
  const auto node_view = [&] {
    const core::JsonValue doc = json(road.call("GET", "api/state").body);
    const core::JsonValue* node = doc.find("node");
    return node != nullptr ? *node : core::JsonValue::object();
  };
  const auto seen = [&](std::string_view name) { return text_of(node_view().find(name)); };

  const std::uint64_t start = chain_head();
  ASSERT_TRUE(corvan_testing::eventually([&] { return seen("block") == std::to_string(start); }, kWide));
  const core::JsonValue snapshot = road.node("evm_snapshot", core::JsonValue::array());
  (void)road.node("hardhat_mine", core::JsonValue::array({core::JsonValue::string("0x9")}));
  ASSERT_TRUE(corvan_testing::eventually([&] { return seen("block") == std::to_string(start + 9); }, kWide));

  ASSERT_EQ(road.node("evm_revert", core::JsonValue::array({snapshot})), core::JsonValue::boolean(true));
  // Later timestamps, so that the new blocks differ from the ones they replace.
  (void)road.node("evm_increaseTime", core::JsonValue::array({core::JsonValue::number(std::uint64_t{3600})}));
  (void)road.node("hardhat_mine", core::JsonValue::array({core::JsonValue::string("0x9")}));
  ASSERT_EQ(chain_head(), start + 9);
  ASSERT_TRUE(corvan_testing::eventually([&] { return seen("deepest_reorg_24h") != "0"; }, kWide));
  const core::JsonValue node = node_view();
  EXPECT_EQ(text_of(node.find("deepest_reorg_24h")), "9");
  EXPECT_EQ(text_of(node.find("deepest_reorg_7d")), "9");
  EXPECT_EQ(text_of(node.find("reorg_partial_24h")), "true") << "the tick never saw the 8 blocks between";
}

class SilentNodeTest : public engine_test::WindowHostTest {};

// A node that takes connections and never answers (they wait in its accept queue): the window's state and
// its lock are answered between the person's requests while the tick waits for that node, and the lock
// also while the person's own quote waits for it.
TEST_F(SilentNodeTest, TheStateAndTheLockAreAnsweredWhileTheTickOrAQuoteWaitsForTheNode) {
  auto silent = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(silent.has_value()) << core::error_text(silent.error());
  start(false);
  ASSERT_EQ(post("api/import", R"({"mode":"key","data":")" + std::string(kAccount0Key) +
                                   R"(","password":"long enough"})")
                .status,
            200);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent->port()) + "/";
  ASSERT_EQ(post("api/settings", R"({"rpc":")" + url + R"("})").status, 200);

  // More than two tick intervals: from the first pass on the silent node on, the tick waits 30 s for it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    SCOPED_TRACE(round);
    const auto state = answered_within(*host_, "GET", "api/state", "", kPrompt);
    ASSERT_TRUE(state.has_value()) << "api/state waited for the node";
    EXPECT_EQ(state->status, 200);
    const auto locked = answered_within(*host_, "POST", "api/lock", "", kPrompt);
    ASSERT_TRUE(locked.has_value()) << "api/lock waited for the node";
    EXPECT_EQ(text_of(json(locked->body).find("unlocked")), "false") << locked->body;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  ASSERT_EQ(post("api/unlock", R"({"password":"long enough"})").status, 200);
  (void)answered_within(*host_, "POST", "api/send/quote",
                        R"({"to":")" + std::string(kAccount1) + R"(","amount":"1"})", std::chrono::milliseconds(0));
  // Once a reading call waits, the quote holds the state while it waits for the node.
  ASSERT_TRUE(corvan_testing::eventually(
      [&] { return !answered_within(*host_, "GET", "api/settings", "", std::chrono::milliseconds(300)); }, kWide));
  const auto locked = answered_within(*host_, "POST", "api/lock", "", kPrompt);
  ASSERT_TRUE(locked.has_value()) << "api/lock waited for the quote's node";
  EXPECT_EQ(locked->status, 200) << locked->body;
  EXPECT_EQ(text_of(json(locked->body).find("unlocked")), "false") << locked->body;
}

// Three engines with the real signer, unlocked, idle_lock_min 1: the one whose person keeps acting stays
// unlocked; the one left alone and the one whose window only polls, the person away, are locked by their
// ticks.
TEST(IdleLockProcessTest, ThePersonsCallsKeepTheWalletUnlockedAWindowThatPollsDoesNot) {
  struct Engine {
    corvan_testing::TempFolder folder;
    corvan_testing::FakeNode node;
    std::unique_ptr<corvan_testing::EngineHost> host;
    bool locked() const {
      return corvan_testing::read_file(folder.file("input")).find("\"op\":\"lock\"") != std::string::npos;
    }
  };
  Engine engines[3];  // 0: left alone; 1: its window calls api/activity every second; 2: it polls every second
  for (Engine& engine : engines) {
    corvan_testing::EngineHostOptions options;
    options.rpc = engine.node.url();
    options.data_dir = engine.folder.file("data");
    options.signer = engine.folder.file("recorder");
    ASSERT_TRUE(corvan_testing::write_signer_recorder(options.signer, engine.folder.path().string(),
                                                      {.copy_input = true}));
    auto started = corvan_testing::EngineHost::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().text();
    engine.host = std::move(*started);
    const HttpAnswer imported = window_call(*engine.host, "POST", "api/import",
                                     R"({"mode":"key","data":")" + std::string(kAccount0Key) +
                                         R"(","password":"long enough"})");
    ASSERT_EQ(imported.status, 200) << imported.body;
    ASSERT_EQ(window_call(*engine.host, "POST", "api/settings", R"({"idle_lock_min":1})").status, 200);
  }

  // The limit is a minute: the alone engine locks after it, the called one never within it.
  bool alone_locked = false;
  bool polled_locked = false;
  for (auto waited = std::chrono::seconds(0);
       waited < std::chrono::minutes(4) && !(alone_locked && polled_locked); waited += std::chrono::seconds(1)) {
    EXPECT_EQ(window_call(*engines[1].host, "POST", "api/activity").status, 200);
    for (const char* rest : {"api/state", "api/settings", "api/bridge/pending"}) {
      EXPECT_EQ(window_call(*engines[2].host, "GET", rest).status, 200);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    alone_locked = engines[0].locked();
    polled_locked = engines[2].locked();
  }
  ASSERT_TRUE(alone_locked) << "the engine left alone was never locked";
  ASSERT_TRUE(polled_locked) << "the polling window kept the wallet unlocked";
  EXPECT_FALSE(engines[1].locked());
  EXPECT_EQ(text_of(json(window_call(*engines[2].host, "GET", "api/state").body).find("phase")), "\"unlock\"");
  EXPECT_EQ(text_of(json(window_call(*engines[0].host, "POST", "api/backed-up").body).find("unlocked")), "false");
  EXPECT_EQ(text_of(json(window_call(*engines[1].host, "POST", "api/backed-up").body).find("unlocked")), "true");
  for (Engine& engine : engines) {
    const auto exit = engine.host->stop();
    EXPECT_TRUE(exit.has_value()) << exit.error();
  }
}

}  // namespace
