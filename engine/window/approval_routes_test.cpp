/*
 * Runs api_route in this process over a test state whose signer only reports the end of its
 * output. Website threads call ask_and_wait to queue a connect request and block until it is
 * decided. The tests then drive the decide, pending and state routes through the router, checking
 * both the answer text and what the waiting thread received, and check that a poisoned state lock
 * refuses all three routes.
 */
#include "engine/window/approval_routes.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/pending_queue.h"
#include "engine/test_engine_state.h"
#include "engine/window/api_router.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "testing/platform_fakes.h"
#include "testing/probes.h"

namespace {

// A signer whose output has ended: these routes never ask it anything.
class GoneSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  // Writes are accepted and dropped; every read gives nullopt, the end of the output.
  [[nodiscard]] core::Result<void> write_line(std::string_view) override { return {}; }
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override { return std::optional<std::string>(); }
};

// The window's router in this process over a state of its own; website requests are queued by threads
// of the test.
class ApprovalRoutesTest : public ::testing::Test {
 protected:
  // The answer's compact JSON, or "error: " and its error_text.
  std::string call(std::string method, std::string_view rest, std::string body = {}) {
    // The request's path carries a prefix, but routing reads only rest.
    const engine::HttpRequest request{std::move(method), "/t/x/" + std::string(rest), {}, std::move(body)};
    auto answer = engine::api_route(*state_, request, rest, window_);
    return answer ? core::to_json(*answer) : "error: " + core::error_text(answer.error());
  }
  engine::PendingQueue& queue() {
    // The guard is released on return. The reference stays valid for as long as state_ keeps the
    // queue.
    auto held = state_->lock();
    EXPECT_TRUE(held.has_value());
    return *(*held)->pending;
  }

  platform::PosixFileSystem files_;
  GoneSigner signer_;
  corvan_testing::FakeClock clock_;
  engine::WindowContext window_{.clock = clock_, .quit_delay = {}};
  std::shared_ptr<engine::SharedState> state_ = std::make_shared<engine::SharedState>(
      engine_test::test_state(files_, "/nonexistent", std::nullopt, signer_, signer_));
};

// A website thread waiting for the window's decision on its request.
class Website {
 public:
  Website(engine::PendingQueue& queue, const platform::Clock& clock)
      : thread_([&] {
          // Captures queue and clock by reference; ask_and_wait blocks this thread until the
          // request is decided. answer_ is written here and read only after a join.
          answer_ = engine::ask_and_wait(queue, "https://dapp.example", core::ConnectAsk{}, clock, engine::ClientWatch());
        }) {}
  ~Website() {
    // Joining when finish was never called, for example after a failed ASSERT, keeps a joinable
    // thread from being destroyed.
    if (thread_.joinable()) thread_.join();
  }
  engine::Answer finish() {
    thread_.join();
    return answer_;
  }

 private:
  // Declared before thread_, so it is initialised before the thread starts and can write it.
  engine::Answer answer_ = engine::Answer::None;
  std::thread thread_;
};

TEST_F(ApprovalRoutesTest, DecideTakesOnlyANonNegativeIntegerIdAndOnlyJsonTrueAsYes) {
  struct Case {
    std::string body;
    std::string answer;
    // None: the decide call must leave the request waiting.
    engine::Answer waiter;  // what the website gets when its request 1 waited
  };
  const Case cases[] = {
      {R"({"id":-1,"yes":true})", "error: missing id", engine::Answer::None},
      {R"({"id":"1","yes":true})", "error: missing id", engine::Answer::None},
      {R"({"id":1.5,"yes":true})", "error: missing id", engine::Answer::None},
      {R"({"id":1.0,"yes":true})", "error: missing id", engine::Answer::None},
      {R"({"id":-0,"yes":true})", "error: missing id", engine::Answer::None},
      {R"({"id":null,"yes":true})", "error: missing id", engine::Answer::None},
      {R"({"yes":true})", "error: missing id", engine::Answer::None},
      {R"([1,true])", "error: missing id", engine::Answer::None},
      {R"({"id":2,"yes":true})", R"({"answered":false})", engine::Answer::None},
      {R"({"id":1})", R"({"answered":true})", engine::Answer::No},
      {R"({"id":1,"yes":"true"})", R"({"answered":true})", engine::Answer::No},
      {R"({"id":1,"yes":1})", R"({"answered":true})", engine::Answer::No},
      {R"({"id":1,"yes":false})", R"({"answered":true})", engine::Answer::No},
      {R"({"id":1,"yes":true})", R"({"answered":true})", engine::Answer::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A fresh state and queue for each case, so the website's request is id 1 again.
    state_ = std::make_shared<engine::SharedState>(
        engine_test::test_state(files_, "/nonexistent", std::nullopt, signer_, signer_));
    engine::PendingQueue& pending = queue();
    Website website(pending, clock_);
    // Waits until the request is queued; deciding earlier could find an empty queue.
    ASSERT_TRUE(corvan_testing::eventually([&] { return !engine::list_pending(pending).empty(); }));
    EXPECT_EQ(call("POST", "api/bridge/decide", c.body), c.answer);
    if (c.waiter == engine::Answer::None) {
      EXPECT_EQ(engine::list_pending(pending).size(), 1u) << "still waiting";
      // The test refuses the request itself so the thread ends before the next case.
      ASSERT_TRUE(engine::decide_pending(pending, 1, false));  // lets the website go
      EXPECT_EQ(website.finish(), engine::Answer::No);
    } else {
      EXPECT_EQ(website.finish(), c.waiter);
    }
  }
}

TEST_F(ApprovalRoutesTest, PendingListsTheWaitingRequestsAndADecisionTakesOneAway) {
  EXPECT_EQ(call("GET", "api/bridge/pending"), "[]");
  engine::PendingQueue& pending = queue();
  Website website(pending, clock_);
  ASSERT_TRUE(corvan_testing::eventually([&] { return !engine::list_pending(pending).empty(); }));
  // The route's answer must equal a direct serialization of the same queue.
  EXPECT_EQ(call("GET", "api/bridge/pending"), core::to_json(engine::serialize_pending(engine::list_pending(pending))));
  EXPECT_NE(call("GET", "api/bridge/pending").find(R"("id":1)"), std::string::npos);
  EXPECT_EQ(call("POST", "api/bridge/decide", R"({"id":1,"yes":true})"), R"({"answered":true})");
  EXPECT_EQ(website.finish(), engine::Answer::Yes);
  EXPECT_EQ(call("GET", "api/bridge/pending"), "[]");
  // A second decision on an answered id finds nothing to answer.
  EXPECT_EQ(call("POST", "api/bridge/decide", R"({"id":1,"yes":true})"), R"({"answered":false})");
}

TEST_F(ApprovalRoutesTest, APoisonedStateLockRefusesTheQueueAndStateRoutes) {
  // poison throws while holding the lock, leaving it poisoned.
  engine_test::poison(*state_);
  for (const auto& [method, rest, body] : {std::tuple{"GET", "api/state", ""}, {"GET", "api/bridge/pending", ""},
                                           {"POST", "api/bridge/decide", R"({"id":1,"yes":true})"}}) {
    SCOPED_TRACE(rest);
    // All three routes give the refusal. The decide body is valid, so the error cannot come from
    // parsing.
    EXPECT_EQ(call(method, rest, body), "error: refused: engine lock");
  }
}

}  // namespace
