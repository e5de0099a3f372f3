// The history entry is written before the broadcast, on the built engine paying on the development chain:
// killed at random moments while it pays, or exactly between the entry and the broadcast, the engine
// restarted afterwards knows every transaction of the wallet that reached the chain; and a nonce that a
// sent payment holds is not spent again.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/data_records.h"
#include "engine/test_dev_chain_engine.h"
#include "engine/test_window_host.h"
#include "testing/engine_host.h"
#include "testing/files.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"

extern char** environ;

namespace {

using corvan_testing::HttpAnswer;
using engine_test::json;
using engine_test::kAccount1;
using engine_test::kDevPhrase;
using engine_test::kWide;
using engine_test::string_of;
using engine_test::text_of;

constexpr std::string_view kPassword = "long enough";
const std::string kAccount0Lower = "0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266";

std::string password_body() { return R"({"password":")" + std::string(kPassword) + R"("})"; }
std::string quote_body(std::string_view amount) {
  return R"({"to":")" + std::string(kAccount1) + R"(","amount":")" + std::string(amount) + R"("})";
}

// This process's environment with `more` added.
std::vector<std::string> environment_with(const std::string& more) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  entries.push_back(more);
  return entries;
}

// The hashes history.json holds; empty when there is none.
std::set<std::string> history_hashes(const engine_test::DevChainEngine& road) {
  std::set<std::string> hashes;
  const std::string path = road.folder.file("data") + "/history.json";
  if (!std::filesystem::exists(path)) return hashes;
  const auto entries = engine::parse_history(corvan_testing::read_file(path));
  EXPECT_TRUE(entries.has_value()) << corvan_testing::read_file(path);
  if (entries) {
    for (const engine::Sent& sent : *entries) hashes.insert(sent.hash);
  }
  return hashes;
}

// The hashes of every mined transaction of development account 0.
std::set<std::string> mined_hashes(const engine_test::DevChainEngine& road) {
  std::set<std::string> hashes;
  const core::JsonValue head = road.node("eth_blockNumber", core::JsonValue::array());
  const std::uint64_t last = core::to_u64(*core::from_quantity(*head.as_string())).value_or(0);
  for (std::uint64_t n = 1; n <= last; ++n) {
    const core::JsonValue block = road.node(
        "eth_getBlockByNumber",
        core::JsonValue::array({core::JsonValue::string(core::to_quantity(core::from_u64(n))), core::JsonValue::boolean(true)}));
    const core::JsonValue* transactions = block.find("transactions");
    if (transactions == nullptr || transactions->as_array() == nullptr) continue;
    for (const core::JsonValue& tx : *transactions->as_array()) {
      std::string from = string_of(tx, "from");
      for (char& c : from) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (from == kAccount0Lower) hashes.insert(string_of(tx, "hash"));
    }
  }
  return hashes;
}

void import_dev_wallet(engine_test::DevChainEngine& road) {
  const HttpAnswer imported = road.call(
      "POST", "api/import", R"({"mode":"seed","data":")" + std::string(kDevPhrase) + R"(","password":")" +
                                std::string(kPassword) + R"("})");
  ASSERT_EQ(imported.status, 200) << imported.body;
}

// The engine ends itself by SIGKILL right after the entry was written: nothing reached the node, the entry
// is there after a restart, the status route answers for it as dropped, and its nonce is free again.
TEST(RecordFirstProcessTest, KilledBetweenTheEntryAndTheBroadcastTheEntryIsThereAfterARestart) {
  engine_test::DevChainEngine road;
  ASSERT_NE(road.chain, nullptr);
  road.environment = environment_with("CORVAN_ENGINE_TEST_KILL_BEFORE_BROADCAST=1");
  road.start();
  import_dev_wallet(road);
  const HttpAnswer quoted = road.call("POST", "api/send/quote", quote_body("1"));
  ASSERT_EQ(quoted.status, 200) << quoted.body;
  const core::JsonValue quote = json(quoted.body);

  const auto lost = corvan_testing::http_call(road.host->line().port, "POST",
                                              "/t/" + road.host->line().token + "/api/send",
                                              R"({"quote_id":")" + string_of(quote, "quote_id") + R"("})");
  EXPECT_FALSE(lost.has_value()) << "the engine answered: " << lost->body;
  const auto ended = road.host->wait_for_end(kWide);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->signal, SIGKILL);
  road.host.reset();

  const std::set<std::string> recorded = history_hashes(road);
  ASSERT_EQ(recorded.size(), 1u);
  const std::string hash = *recorded.begin();
  EXPECT_TRUE(road.node("eth_getTransactionByHash", core::JsonValue::array({core::JsonValue::string(hash)})).is_null())
      << "nothing was broadcast";

  road.environment.reset();
  road.start();
  const HttpAnswer status = road.call("GET", "api/tx/" + hash);
  ASSERT_EQ(status.status, 200) << status.body;
  const core::JsonValue answer = json(status.body);
  EXPECT_EQ(text_of(answer.find("state")->find("state")), "\"dropped\"");
  EXPECT_EQ(text_of(answer.find("sentences")), text_of(quote.find("sentences")));

  // Never sent, its nonce is free for the next payment.
  ASSERT_EQ(road.call("POST", "api/unlock", password_body()).status, 200);
  const HttpAnswer again = road.call("POST", "api/send/quote", quote_body("1"));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(text_of(json(again.body).find("nonce")), "0");
  const HttpAnswer sent =
      road.call("POST", "api/send", R"({"quote_id":")" + string_of(json(again.body), "quote_id") + R"("})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(road.receipt_status(string_of(json(sent.body), "hash")), "0x1");
}

// A client pays in a loop while the engine is killed (SIGKILL) at random moments and started again: every
// transaction of the wallet that the chain mined is in history.json at the end.
TEST(RecordFirstProcessTest, EveryMinedPaymentIsInTheHistoryWhateverMomentTheEngineDiedAt) {
  engine_test::DevChainEngine road;
  ASSERT_NE(road.chain, nullptr);
  road.start();
  import_dev_wallet(road);

  std::mutex mutex;
  corvan_testing::EngineLine line = road.host->line();  // guarded by mutex
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread client([&] {
    while (!stop) {
      corvan_testing::EngineLine now;
      {
        const std::lock_guard lock(mutex);
        now = line;
      }
      const std::string prefix = "/t/" + now.token + "/api/";
      const auto quoted = corvan_testing::http_call(now.port, "POST", prefix + "send/quote", quote_body("0.01"));
      if (!quoted || quoted->status != 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      const auto quote = core::parse_json(quoted->body);
      if (!quote) continue;
      const auto sent = corvan_testing::http_call(now.port, "POST", prefix + "send",
                                                  R"({"quote_id":")" + string_of(*quote, "quote_id") + R"("})");
      if (sent && sent->status == 200) ++answered;
    }
  });

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 600);
  constexpr int kKills = 25;
  for (int kill = 0; kill < kKills; ++kill) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    const auto killed = road.host->kill();
    ASSERT_TRUE(killed.has_value()) << killed.error();
    road.host.reset();
    road.start();
    if (HasFatalFailure()) break;
    {
      const std::lock_guard lock(mutex);
      line = road.host->line();
    }
    (void)road.call("POST", "api/unlock", password_body());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  client.join();
  ASSERT_FALSE(HasFatalFailure());
  // Stopped the usual way, so that nothing is in flight when the files are read.
  const auto stopped = road.host->stop();
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  road.host.reset();

  const std::set<std::string> mined = mined_hashes(road);
  const std::set<std::string> recorded = history_hashes(road);
  EXPECT_GE(answered.load(), 3) << "too few payments went through for the test to show anything";
  EXPECT_GE(mined.size(), static_cast<std::size_t>(answered.load()));
  for (const std::string& hash : mined) EXPECT_TRUE(recorded.contains(hash)) << hash << " was mined, not recorded";
}

// Two quotes made before either is sent carry the same nonce: the first is sent, the second is refused
// with the holder's hash and never reaches the chain.
TEST(RecordFirstProcessTest, TheSecondOfTwoQuotesOnOneNonceIsRefused) {
  engine_test::DevChainEngine road;
  ASSERT_NE(road.chain, nullptr);
  road.start();
  import_dev_wallet(road);
  const core::JsonValue first = json(road.call("POST", "api/send/quote", quote_body("1")).body);
  const core::JsonValue second = json(road.call("POST", "api/send/quote", quote_body("2")).body);
  ASSERT_EQ(text_of(first.find("nonce")), text_of(second.find("nonce")));
  const HttpAnswer sent = road.call("POST", "api/send", R"({"quote_id":")" + string_of(first, "quote_id") + R"("})");
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string hash = string_of(json(sent.body), "hash");
  EXPECT_EQ(road.receipt_status(hash), "0x1");
  EXPECT_EQ(road.call("POST", "api/send", R"({"quote_id":")" + string_of(second, "quote_id") + R"("})"),
            engine_test::refused("refused: the transaction " + hash + " of this wallet already holds nonce " +
                                 text_of(first.find("nonce")) + "; nothing was sent: quote again"));
  const core::JsonValue count = road.node(
      "eth_getTransactionCount",
      core::JsonValue::array({core::JsonValue::string(kAccount0Lower), core::JsonValue::string("pending")}));
  EXPECT_EQ(text_of(&count), "\"0x1\"") << "one transaction only";
  EXPECT_EQ(history_hashes(road), std::set<std::string>{hash});
}

}  // namespace
