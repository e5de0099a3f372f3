/*
 * Tests the engine's periodic tick pass against a fake node, a fake signer and a clock the test
 * sets, plus one case with the real signer process. The fixture builds the shared engine state
 * around those fakes and calls tick_pass directly. Each test seeds the state through state(), runs
 * one or more passes, then reads back the pending website requests, the signer's recorded
 * operations, the quotes and the stored signer status. Together the tests pin the pruning age of
 * website requests, the exact idle-lock boundary and its exceptions, the node call made without
 * the state lock, and how poisoned locks skip work.
 */
#include "engine/chain/tick.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/engine_state.h"
#include "engine/signer_client.h"
#include "engine/test_engine_state.h"
// Upward, test only: the idle lock is checked against the window's own calls.
#include "engine/window/api_router.h"
#include "testing/fake_node.h"
#include "testing/known_phrase.h"
#include "testing/platform_fakes.h"
#include "testing/probes.h"
#include "testing/signer_process.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::FakeNode;

// The methods the node was asked, in order.
std::vector<std::string> methods(const FakeNode& node) {
  std::vector<std::string> out;
  for (const auto& request : node.requests()) out.push_back(request.method());
  return out;
}

// The tick's passes, on a clock the test sets; the node is there but answers nothing useful.
class TickPassTest : public ::testing::Test {
 protected:
  // Every created time and last_activity below is written relative to kStart, so the monotonic
  // clock starts there before any pass runs.
  TickPassTest() { clock_.monotonic = kStart; }

  // Tests use this only between passes; while a pass runs on another thread they use try_lock
  // instead.
  engine::EngineState& state() { return (**shared_.lock()); }
  void pass() { engine::tick_pass(shared_, clock_, timings_); }
  // Returns the ids left in the pending website-request queue in queue order, so a test sees both
  // which were dropped and that the rest kept their order.
  std::vector<std::uint64_t> pending_ids() {
    std::vector<std::uint64_t> ids;
    for (const auto& request : (*state().pending->entries.lock())->requests) ids.push_back(request.id);
    return ids;
  }
  // Milliseconds on the monotonic clock at which every pass runs unless a test moves the clock.
  static constexpr std::int64_t kStart = 10'000'000;
  FakeNode node_;
  engine_test::FakeSigner signer_;
  platform::PosixFileSystem files_;
  // Declared after node_, signer_ and files_ because members are built in declaration order, and
  // the state is built from the node's URL and those members.
  engine::SharedState shared_{engine_test::test_state(node_.url(), engine::SignerClient(signer_, signer_), files_)};
  corvan_testing::FakeClock clock_;
  engine::TickTimings timings_;
};

// The limit is 185,000 ms of age, inclusive: 185,000 and 185,001 go and 184,900 stays. A request
// created after now (age -1000) and one created this instant are kept, and the survivors keep
// their order.
TEST_F(TickPassTest, DropsWebsiteRequestsOnceTheyAre185SecondsOld) {
  const struct {
    std::uint64_t id;
    std::int64_t age_ms;
  } requests[] = {{1, 184'900}, {2, 185'000}, {3, -1000}, {4, 0}, {5, 185'001}, {6, 30'000}};
  {
    // The guard lives only in this block, so the queue's lock is released before pass() takes it.
    auto entries = state().pending->entries.lock();
    for (const auto& r : requests) (*entries)->requests.push_back({.id = r.id, .created = kStart - r.age_ms});
  }
  pass();
  EXPECT_EQ(pending_ids(), (std::vector<std::uint64_t>{1, 3, 4, 6}));
}

TEST_F(TickPassTest, LocksTheSignerAfterTheIdleMinutesAndDropsTheQuotes) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    std::uint64_t idle_lock_min;
    std::int64_t idle_ms;
    core::JsonValue status;
    bool watch_only;
    bool locks;
  };
  // The boundary is strict: with 5 minutes, 300,000 ms idle stays unlocked and 300,001 locks. A
  // limit of 0 turns the lock off. A watch-only wallet, a status saying locked, an "unlocked" that
  // is the string "true" rather than JSON true, or a non-object status are left alone. The largest
  // possible minute count and activity 1 ms in the future never lock.
  const Case cases[] = {
      {"idle exactly the limit", 5, 300'000, engine_test::signer_status(true), false, false},
      {"a moment more", 5, 300'001, engine_test::signer_status(true), false, true},
      {"idle_lock_min 0", 0, 1'000'000'000, engine_test::signer_status(true), false, false},
      {"a watch-only wallet", 5, 1'000'000'000, engine_test::signer_status(true), true, false},
      {"a locked signer", 5, 1'000'000'000, engine_test::signer_status(false), false, false},
      {"\"unlocked\" not the JSON true", 5, 1'000'000'000,
       engine_test::signer_status(true).set("unlocked", core::JsonValue::string("true")), false, false},
      {"a status that is not an object", 5, 1'000'000'000, core::JsonValue::array(), false, false},
      {"a limit beyond any clock", huge, 1'000'000'000, engine_test::signer_status(true), false, false},
      {"activity after now", 5, -1, engine_test::signer_status(true), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty op log and an unlocked fake signer, and reseeds a quote,
    // because the previous case may have locked the signer and emptied the quotes.
    signer_.ops.clear();
    signer_.unlocked = true;
    state().settings.idle_lock_min = c.idle_lock_min;
    state().last_activity = kStart - c.idle_ms;
    state().signer_status = c.status;
    state().watch = c.watch_only ? std::optional<engine::WatchFile>(engine::WatchFile{}) : std::nullopt;
    state().quotes["q"] = engine::Quote{};

    pass();

    // Locking is two signer calls, the lock and then a status read. After it the quotes are gone
    // and the stored status is the re-read locked one; a case that does not lock keeps its quote
    // and the status it was given.
    const std::vector<std::string> asked = c.locks ? std::vector<std::string>{"lock", "status"} : std::vector<std::string>{};
    EXPECT_EQ(signer_.ops, asked);
    EXPECT_EQ(state().quotes.empty(), c.locks);
    EXPECT_EQ(state().signer_status, c.locks ? engine_test::signer_status(false) : c.status);
  }
}

// The stored status changes only through a successful read after the lock. While that read fails
// the status still says unlocked, so the second pass locks again. Once a read succeeds, the third
// pass sends nothing and the log stays at 4 ops.
TEST_F(TickPassTest, AStatusThatFailsAfterTheLockLeavesUnlockedSoTheNextPassLocksAgain) {
  state().last_activity = kStart - 400'000;
  signer_.fail_status = true;
  pass();
  EXPECT_EQ(signer_.ops, (std::vector<std::string>{"lock", "status"}));
  EXPECT_EQ(state().signer_status, engine_test::signer_status(true));

  signer_.fail_status = false;
  pass();
  EXPECT_EQ(signer_.ops, (std::vector<std::string>{"lock", "status", "lock", "status"}));
  EXPECT_EQ(state().signer_status, engine_test::signer_status(false));
  pass();
  EXPECT_EQ(signer_.ops.size(), 4u) << "a locked signer is left alone";
}

// A node that does not answer holds up the tick alone: the state's lock is free while the tick waits,
// and a result from a node the settings left meanwhile is dropped rather than shown for the new one.
TEST_F(TickPassTest, AsksTheNodeWithoutTheStateLockAndDropsAResultFromANodeLeftMeanwhile) {
  // The node holds its eth_chainId answer for a minute, but the whole-call limit is 2 s, so each
  // pass ends with a node error after about two seconds.
  node_.on({"eth_chainId"}, corvan_testing::Reply{.body = "{}", .head_delay = std::chrono::minutes(1)});
  timings_.node_limits.whole = std::chrono::seconds(2);
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "the node was changed meanwhile" : "the same node");
    state().settings.rpc = node_.url();
    // Cleared each round so that the check after join sees only this pass's error.
    state().watch_view.last_error.clear();
    const std::size_t before = node_.requests().size();
    std::thread tick([&] { pass(); });
    // Waits until the pass has reached the node, so the try_lock below happens while the call is
    // in flight.
    EXPECT_TRUE(corvan_testing::eventually([&] { return node_.requests().size() > before; }));
    {
      // try_lock must give the state at once, with both the outer and the inner has_value true.
      // Changing settings.rpc here moves the settings to another node during the wait.
      auto tried = shared_.try_lock();
      EXPECT_TRUE(tried.has_value() && tried->has_value()) << "the tick held the state while the node was silent";
      if (leave && tried && *tried) (**tried)->settings.rpc = "http://127.0.0.1:9/";
    }
    tick.join();
    // With the same node the timeout is recorded in last_error. With a changed rpc the failure
    // from the old node is dropped, so last_error stays empty.
    EXPECT_EQ(state().watch_view.last_error.empty(), leave) << state().watch_view.last_error;
  }
}

// The idle lock counts the person, not the window: a window that polls every five seconds while the
// person is away does not keep the wallet unlocked past its idle minute.
TEST_F(TickPassTest, AWindowThatPollsDoesNotKeepTheWalletUnlocked) {
  state().settings.idle_lock_min = 1;
  // The window's calls read the same test clock as the pass, so the activity time and the idle
  // time are measured on one clock.
  const engine::WindowContext window{.clock = clock_};
  const auto call = [&](std::string method, std::string rest) {
    return engine::api_route(shared_, engine::HttpRequest{method, "/t/x/" + rest, {}, ""}, rest, window);
  };
  ASSERT_TRUE(call("POST", "api/activity").has_value());  // the person's last doing, at kStart
  // Each 5 s step makes the window's three polling GETs and then one pass. Only POST api/activity
  // counts as the person's activity, so the pass locks at 65,000 ms, the first step past 60,000,
  // and not at 60,000 exactly.
  for (std::int64_t after_ms = 5'000; after_ms <= 65'000; after_ms += 5'000) {
    SCOPED_TRACE(after_ms);
    clock_.monotonic = kStart + after_ms;
    for (const char* rest : {"api/state", "api/settings", "api/bridge/pending"}) {
      ASSERT_TRUE(call("GET", rest).has_value());
    }
    pass();
    const bool locked = after_ms > 60'000;
    const std::vector<std::string> asked =
        locked ? std::vector<std::string>{"lock", "status"} : std::vector<std::string>{};
    EXPECT_EQ(signer_.ops, asked);
    EXPECT_EQ(state().signer_status, engine_test::signer_status(!locked));
  }
}

// Only the queue's own lock is poisoned and the state lock still works. The pass still asks the
// node for eth_chainId and eth_blockNumber, records the fake node's unscripted-request error and
// locks the idle signer; only the pruning, which needs the queue, is skipped.
TEST_F(TickPassTest, APoisonedQueueSkipsOnlyThePruning) {
  state().last_activity = kStart - 400'000;
  auto queue = state().pending;
  engine_test::poison(queue->entries);
  pass();
  EXPECT_EQ(methods(node_), (std::vector<std::string>{"eth_chainId", "eth_blockNumber"}));
  EXPECT_EQ(state().watch_view.last_error, "node: eth_chainId: unscripted request");
  EXPECT_EQ(signer_.ops, (std::vector<std::string>{"lock", "status"}));
}

TEST_F(TickPassTest, APoisonedStateLockSkipsEveryPass) {
  {
    engine::EngineState& before = state();
    before.last_activity = kStart - 400'000;
    // A request 200,000 ms old and activity 400,000 ms ago: a working pass would prune the one and
    // lock the signer.
    before.pending->entries.lock().value()->requests.push_back({.id = 1, .created = kStart - 200'000});
  }
  // Taken before the poisoning, so the queue can be read afterwards without the state lock.
  auto queue = state().pending;
  engine_test::poison(shared_);
  pass();
  pass();
  // With the state lock poisoned, neither of two passes reaches the node, the signer or the queue.
  EXPECT_TRUE(node_.requests().empty());
  EXPECT_TRUE(signer_.ops.empty());
  EXPECT_EQ((*queue->entries.lock())->requests.size(), 1u);
}

// The real signer, unlocked with a vault of its own, is locked by the idle tick: it then refuses to sign.
TEST(TickIdleLockTest, LocksTheRealSigner) {
  corvan_testing::TempFolder folder;
  // The signer runs as a separate program; its open and import_phrase calls create and unlock a
  // vault inside the temporary folder.
  auto client = engine::SignerClient::start(corvan_testing::signer_program(), {"CORVAN_SIGNER_LIGHT_KDF=1"});
  ASSERT_TRUE(client.has_value()) << core::error_text(client.error());
  FakeNode node;
  platform::PosixFileSystem files;
  engine::SharedState shared(engine_test::test_state(node.url(), std::move(*client), files));
  {
    auto held = shared.lock();
    engine::EngineState& state = **held;
    core::JsonValue open = core::JsonValue::object();
    open.set("path", core::JsonValue::string(folder.file("vault.json")));
    ASSERT_TRUE(engine::signer_call(state.signer_client, "open", std::move(open)).has_value());
    core::JsonValue import = core::JsonValue::object();
    import.set("phrase", core::JsonValue::string(std::string(corvan_testing::kPhrase)))
        .set("password", core::JsonValue::string("long enough"));
    const auto imported = engine::signer_call(state.signer_client, "import_phrase", std::move(import));
    ASSERT_TRUE(imported.has_value()) << core::error_text(imported.error());
    ASSERT_TRUE(engine::refresh_status(state).has_value());
    ASSERT_EQ(state.signer_status.find("unlocked")->as_bool(), true);
    // Activity at monotonic 0 with a one-minute limit; the clock below is set to 60,001 ms, 1 ms
    // past the limit.
    state.settings.idle_lock_min = 1;
    state.last_activity = 0;
  }
  corvan_testing::FakeClock clock;
  clock.monotonic = 60'001;

  engine::tick_pass(shared, clock, engine::TickTimings{});

  auto held = shared.lock();
  engine::EngineState& state = **held;
  // After the pass the stored status reports locked with the vault still present, and the real
  // signer then refuses sign_message with its locked error.
  EXPECT_EQ(state.signer_status.find("unlocked")->as_bool(), false);
  EXPECT_EQ(state.signer_status.find("has_vault")->as_bool(), true);
  core::JsonValue message = core::JsonValue::object();
  message.set("message", core::JsonValue::string("0x01"));
  const auto signed_message = engine::signer_call(state.signer_client, "sign_message", std::move(message));
  ASSERT_FALSE(signed_message.has_value());
  EXPECT_EQ(core::error_text(signed_message.error()), "refused: the wallet is locked");
}

}  // namespace
