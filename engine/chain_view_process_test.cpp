// The chain view as the window meets it in the built engine: a payment's status on the development
// chain, a window call that waits for a slow tick pass, and the idle lock of the real signer.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/test_dev_chain_engine.h"
#include "engine/test_window_host.h"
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

class SlowPassTest : public engine_test::WindowHostTest {};

TEST_F(SlowPassTest, AWindowCallDuringASlowPassIsAnsweredAfterThePass) {
  for (const char* answer : {"\"0x7a69\"", "\"0x0\"", "null", "null"}) node_.script(corvan_testing::result_reply(answer));
  corvan_testing::Reply slow = corvan_testing::result_reply("\"0x7a69\"");
  slow.head_delay = std::chrono::milliseconds(2000);
  node_.script(slow);  // the first tick pass's eth_chainId; its eth_blockNumber is then refused
  start();
  ASSERT_TRUE(corvan_testing::eventually([&] { return node_.requests().size() >= 5; }, kWide));

  EXPECT_EQ(post("api/activity"), ok(R"({"ok":true})"));
  const auto requests = node_.requests();
  ASSERT_GE(requests.size(), 6u) << "the call was answered inside the pass";
  EXPECT_EQ(requests[5].method(), "eth_blockNumber");
}

// Two engines with the real signer, unlocked, idle_lock_min 1: the one whose window keeps calling stays
// unlocked, the one left alone is locked by its tick.
TEST(IdleLockProcessTest, AWindowThatKeepsCallingKeepsTheWalletUnlocked) {
  struct Engine {
    corvan_testing::TempFolder folder;
    corvan_testing::FakeNode node;
    std::unique_ptr<corvan_testing::EngineHost> host;
    bool locked() const {
      return corvan_testing::read_file(folder.file("input")).find("\"op\":\"lock\"") != std::string::npos;
    }
  };
  Engine engines[2];  // 0: left alone; 1: its window calls api/activity every second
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
  for (auto waited = std::chrono::seconds(0); waited < std::chrono::minutes(4) && !alone_locked;
       waited += std::chrono::seconds(1)) {
    EXPECT_EQ(window_call(*engines[1].host, "POST", "api/activity").status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    alone_locked = engines[0].locked();
  }
  ASSERT_TRUE(alone_locked) << "the engine left alone was never locked";
  EXPECT_FALSE(engines[1].locked());
  EXPECT_EQ(text_of(json(window_call(*engines[0].host, "POST", "api/backed-up").body).find("unlocked")), "false");
  EXPECT_EQ(text_of(json(window_call(*engines[1].host, "POST", "api/backed-up").body).find("unlocked")), "true");
  for (Engine& engine : engines) {
    const auto exit = engine.host->stop();
    EXPECT_TRUE(exit.has_value()) << exit.error();
  }
}

}  // namespace
