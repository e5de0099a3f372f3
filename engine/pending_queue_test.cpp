#include "engine/pending_queue.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/json.h"
// Upward, test only: the tick is what prunes requests whose waiter is gone.
#include "engine/chain/tick.h"
#include "engine/test_engine_state.h"
#include "platform/file_system.h"
#include "platform/tcp.h"
#include "testing/platform_fakes.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"

namespace {

using engine::Answer;
using engine::PendingQueue;

// A clock the test moves while waiters read it from their own threads.
class SharedClock final : public platform::Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override { return monotonic.load(); }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return unix.load(); }
  std::atomic<std::int64_t> monotonic{1'000'000};
  std::atomic<std::uint64_t> unix{1'700'000'000};
};

// A website thread waiting in ask_and_wait. Its answer is read after finish().
class Waiter {
 public:
  Waiter(PendingQueue& queue, std::string origin, core::Ask ask, const platform::Clock& clock,
         engine::ClientWatch client = engine::ClientWatch())
      : thread_([&queue, origin = std::move(origin), ask = std::move(ask), &clock, client = std::move(client),
                 this]() mutable {
          answer_ = engine::ask_and_wait(queue, origin, std::move(ask), clock, client);
          done_ = true;
        }) {}
  ~Waiter() {
    if (thread_.joinable()) thread_.join();
  }
  Answer finish() {
    thread_.join();
    return *answer_;
  }
  [[nodiscard]] bool done() const { return done_.load(); }

 private:
  std::optional<Answer> answer_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The ids listed now.
std::vector<std::uint64_t> listed_ids(PendingQueue& queue) {
  std::vector<std::uint64_t> ids;
  for (const engine::PendingRequest& request : engine::list_pending(queue)) ids.push_back(request.id);
  return ids;
}

bool listed(PendingQueue& queue, std::uint64_t id) {
  for (std::uint64_t listed_id : listed_ids(queue)) {
    if (listed_id == id) return true;
  }
  return false;
}

// Waits until the request `id` is in the list; its waiter is then inside ask_and_wait.
void wait_until_listed(PendingQueue& queue, std::uint64_t id) {
  ASSERT_TRUE(corvan_testing::eventually([&] { return listed(queue, id); })) << "request " << id;
}

// Leaves the queue's lock poisoned, as a decision that failed after waking the waiters would.
void poison(PendingQueue& queue) {
  std::thread failing([&] {
    try {
      auto held = queue.entries.lock();
      queue.decided.notify_all();
      throw std::runtime_error("failed while holding the queue");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
}

const core::Ask kConnect = core::ConnectAsk{};

TEST(OriginHostTest, DropsWhiteSpaceAndALowerCaseSchemeAndCutsAtTheFirstSlash) {
  struct Case {
    std::string_view origin, host;
  };
  const Case cases[] = {
      {" https://a.example/path", "a.example"},
      {"http://b:8080", "b:8080"},
      {"HTTPS://c", "HTTPS:"},  // a scheme in capitals stays; the cut at '/' leaves "HTTPS:"
      {"d/e", "d"},
      {"\xc2\xa0\thttps://e.example/\n", "e.example"},  // Unicode white space (U+00A0) too
      {"https://http://f/", "http:"},                  // only one scheme is removed
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(engine::origin_host(c.origin), c.host);
  }
}

TEST(PendingQueueTest, IdsStartAtOneAndRiseForRequestsThatTimedOutToo) {
  PendingQueue queue;
  const platform::SystemClock clock;
  queue.wait = std::chrono::milliseconds(0);
  EXPECT_EQ(engine::ask_and_wait(queue, "https://a", kConnect, clock, engine::ClientWatch()), Answer::None);
  EXPECT_EQ(engine::ask_and_wait(queue, "https://a", kConnect, clock, engine::ClientWatch()), Answer::None);
  EXPECT_TRUE(engine::list_pending(queue).empty()) << "a waiter that gives up removes its request";

  queue.wait = engine::approval_wait;
  Waiter third(queue, "https://a", kConnect, clock);
  wait_until_listed(queue, 3);
  EXPECT_EQ(listed_ids(queue), std::vector<std::uint64_t>{3});
  ASSERT_TRUE(engine::decide_pending(queue, 3, false));
  EXPECT_EQ(third.finish(), Answer::No);
}

TEST(PendingQueueTest, AnIdIsDecidedOnceAndItsWaiterGetsThatDecision) {
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes);
    PendingQueue queue;
    SharedClock clock;
    Waiter waiter(queue, "https://a", kConnect, clock);
    wait_until_listed(queue, 1);
    EXPECT_FALSE(engine::decide_pending(queue, 2, true)) << "an id never given";
    EXPECT_TRUE(engine::decide_pending(queue, 1, yes));
    EXPECT_FALSE(engine::decide_pending(queue, 1, !yes)) << "the second decision of the same id";
    EXPECT_EQ(waiter.finish(), yes ? Answer::Yes : Answer::No);
    EXPECT_TRUE(engine::list_pending(queue).empty());
  }
}

// The waiter looks for its answer before it looks at the clock: a decision recorded while it slept is
// honoured even when the deadline has passed by the time it wakes.
TEST(PendingQueueTest, ADecisionRecordedBeforeTheWaiterWakesWinsOverThePassedDeadline) {
  PendingQueue queue;
  SharedClock clock;
  Waiter waiter(queue, "https://a", kConnect, clock);
  wait_until_listed(queue, 1);
  clock.monotonic += engine::approval_wait.count() + 60'000;
  ASSERT_TRUE(engine::decide_pending(queue, 1, true));
  EXPECT_EQ(waiter.finish(), Answer::Yes);
}

TEST(PendingQueueTest, ADecisionAfterTheWaiterGaveUpIsRefused) {
  PendingQueue queue;
  const platform::SystemClock clock;
  queue.wait = std::chrono::milliseconds(1);
  EXPECT_EQ(engine::ask_and_wait(queue, "https://a", kConnect, clock, engine::ClientWatch()), Answer::None);
  EXPECT_FALSE(engine::decide_pending(queue, 1, true));
  // Nothing was recorded for the refused decision: the next request is not answered by it.
  queue.wait = engine::approval_wait;
  Waiter next(queue, "https://a", kConnect, clock);
  wait_until_listed(queue, 2);
  ASSERT_TRUE(engine::decide_pending(queue, 2, false));
  EXPECT_EQ(next.finish(), Answer::No);
}

TEST(PendingQueueTest, OneDecisionWakesEveryWaiterButOnlyItsOwnReturns) {
  PendingQueue queue;
  SharedClock clock;
  Waiter first(queue, "https://a", kConnect, clock);
  wait_until_listed(queue, 1);
  Waiter second(queue, "https://b", kConnect, clock);
  wait_until_listed(queue, 2);

  ASSERT_TRUE(engine::decide_pending(queue, 2, true));
  EXPECT_EQ(second.finish(), Answer::Yes);
  EXPECT_FALSE(first.done());
  EXPECT_EQ(listed_ids(queue), std::vector<std::uint64_t>{1});

  ASSERT_TRUE(engine::decide_pending(queue, 1, false));
  EXPECT_EQ(first.finish(), Answer::No);
}

// A site waits with one request at a time, and all sites together with max_waiting_asks: a request past
// either bound is answered at once, never listed, and takes no id.
TEST(PendingQueueTest, ASiteWaitsWithOneRequestAndAllSitesWithABoundedNumber) {
  PendingQueue queue;
  SharedClock clock;
  Waiter first(queue, "https://a", kConnect, clock);
  wait_until_listed(queue, 1);
  const core::Ask sign{core::SignMessageAsk{std::string("hi"), 2}};
  EXPECT_EQ(engine::ask_and_wait(queue, "https://a", sign, clock, engine::ClientWatch()), Answer::SiteWaiting)
      << "another kind too";
  EXPECT_EQ(listed_ids(queue), std::vector<std::uint64_t>{1});
  {
    // Only the same Origin, byte for byte, is held back.
    Waiter other_scheme(queue, "http://a", kConnect, clock);
    wait_until_listed(queue, 2);
    ASSERT_TRUE(engine::decide_pending(queue, 2, false));
    EXPECT_EQ(other_scheme.finish(), Answer::No);
  }

  std::vector<std::unique_ptr<Waiter>> others;
  for (std::size_t i = 1; i < engine::max_waiting_asks; ++i) {
    others.push_back(std::make_unique<Waiter>(queue, "https://site" + std::to_string(i), kConnect, clock));
  }
  ASSERT_TRUE(corvan_testing::eventually(
      [&] { return engine::list_pending(queue).size() == engine::max_waiting_asks; }));
  EXPECT_EQ(engine::ask_and_wait(queue, "https://one-more", kConnect, clock, engine::ClientWatch()), Answer::QueueFull);

  // Once the site's request is decided, the site may ask again, and the place it left is free.
  ASSERT_TRUE(engine::decide_pending(queue, 1, true));
  EXPECT_EQ(first.finish(), Answer::Yes);
  Waiter again(queue, "https://a", kConnect, clock);
  const std::uint64_t next_id = engine::max_waiting_asks + 2;
  wait_until_listed(queue, next_id);
  for (const engine::PendingRequest& request : engine::list_pending(queue)) {
    ASSERT_TRUE(engine::decide_pending(queue, request.id, false));
  }
  EXPECT_EQ(again.finish(), Answer::No);
  for (auto& other : others) EXPECT_EQ(other->finish(), Answer::No);
}

// A website's connection: the client's end, and the engine's end watched as a waiting ask watches it.
struct WatchedConnection {
  corvan_testing::LoopbackClient client;
  engine::ClientWatch watch;
};

WatchedConnection watched_connection() {
  auto listener = platform::TcpListener::listen_loopback(0);
  if (!listener) throw std::runtime_error(listener.error().message);
  auto client = corvan_testing::LoopbackClient::connect(listener->port());
  if (!client) throw std::runtime_error(client.error().message);
  auto accepted = listener->accept();
  if (!accepted) throw std::runtime_error(accepted.error().message);
  return {std::move(*client), engine::ClientWatch(std::move(*accepted))};
}

// A website that hangs up gives its place back: an ask from a client already gone is never listed and
// takes no id, and one whose client leaves while it waits leaves the list. A client that sends more
// bytes has not left.
TEST(PendingQueueTest, AnAskEndsWhenItsClientHangsUp) {
  PendingQueue queue;
  SharedClock clock;
  WatchedConnection gone = watched_connection();
  gone.client.close();
  ASSERT_TRUE(corvan_testing::eventually([&] { return gone.watch.hung_up(); }));
  EXPECT_EQ(engine::ask_and_wait(queue, "https://gone", kConnect, clock, gone.watch), Answer::ClientLeft);
  EXPECT_TRUE(engine::list_pending(queue).empty());

  WatchedConnection leaving = watched_connection();
  Waiter left(queue, "https://leaving", kConnect, clock, leaving.watch);
  wait_until_listed(queue, 1);
  leaving.client.close();
  const bool ended = corvan_testing::eventually([&] { return left.done(); });
  if (!ended) clock.monotonic += queue.wait.count();  // frees a waiter that missed the hang-up
  EXPECT_EQ(left.finish(), Answer::ClientLeft);
  EXPECT_TRUE(engine::list_pending(queue).empty());
  EXPECT_FALSE(engine::decide_pending(queue, 1, true)) << "nothing is left to decide";

  WatchedConnection talking = watched_connection();
  Waiter staying(queue, "https://talking", kConnect, clock, talking.watch);
  wait_until_listed(queue, 2);
  ASSERT_TRUE(talking.client.send("GET / HTTP/1.1\r\n\r\n"));
  // Room for the waiter to look several times; a right waiter stays however long this is.
  std::this_thread::sleep_for(5 * engine::client_look_period);
  EXPECT_EQ(listed_ids(queue), std::vector<std::uint64_t>{2});
  ASSERT_TRUE(engine::decide_pending(queue, 2, true));
  EXPECT_EQ(staying.finish(), Answer::Yes);
}

TEST(PendingQueueTest, APoisonedQueueGivesNoAnswerNoDecisionAndAnEmptyList) {
  PendingQueue queue;
  SharedClock clock;
  Waiter waiter(queue, "https://a", kConnect, clock);
  wait_until_listed(queue, 1);
  poison(queue);
  EXPECT_TRUE(engine::list_pending(queue).empty());
  EXPECT_FALSE(engine::decide_pending(queue, 1, true));
  // The waiter, woken by the failing holder, learns of the poisoning.
  EXPECT_EQ(waiter.finish(), Answer::None);
  EXPECT_EQ(engine::ask_and_wait(queue, "https://b", kConnect, clock, engine::ClientWatch()), Answer::None);
}

// A clock that fails on its second monotonic reading: the website thread ends after its request was
// queued and before it waits, so nothing of its own will ever take the request away.
class FailingClock final : public platform::Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override {
    if (++readings_ == 2) throw std::runtime_error("the clock failed");
    return 1'000'000;
  }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return 1'700'000'000; }

 private:
  mutable std::atomic<int> readings_{0};
};

// A signer that is never asked: the wallet is not unlocked and the idle lock is off.
class QuietSigner final : public platform::LineWriter, public platform::LineReader {
 public:
  core::Result<void> write_line(std::string_view) override { return {}; }
  core::Result<std::optional<std::string>> read_line() override { return std::optional<std::string>(); }
};

TEST(PendingQueueTest, ARequestWhoseWaiterIsGoneStaysListedUntilTheTickPrunesItAt185Seconds) {
  platform::PosixFileSystem files;
  QuietSigner signer;
  engine::SharedState shared(engine_test::test_state(files, "/nonexistent", std::nullopt, signer, signer));
  std::shared_ptr<PendingQueue> queue;
  {
    auto held = shared.lock();
    ASSERT_TRUE(held.has_value());
    (*held)->settings.idle_lock_min = 0;
    queue = (*held)->pending;
  }
  const FailingClock failing;
  std::thread website([&] {
    try {
      (void)engine::ask_and_wait(*queue, "https://a", kConnect, failing, engine::ClientWatch());
      ADD_FAILURE() << "the clock did not fail";
    } catch (const std::runtime_error&) {
    }
  });
  website.join();
  EXPECT_EQ(listed_ids(*queue), std::vector<std::uint64_t>{1});

  corvan_testing::FakeClock tick_clock;
  tick_clock.unix = 1'700'000'000;
  engine::TickTimings timings;
  tick_clock.monotonic = 1'000'000 + 184'999;
  engine::tick_pass(shared, tick_clock, timings);
  EXPECT_EQ(listed_ids(*queue), std::vector<std::uint64_t>{1}) << "not yet 185 s old";
  tick_clock.monotonic = 1'000'000 + 185'000;
  engine::tick_pass(shared, tick_clock, timings);
  EXPECT_TRUE(listed_ids(*queue).empty());
  EXPECT_FALSE(engine::decide_pending(*queue, 1, true)) << "a pruned request cannot be answered";
}

TEST(PendingQueueTest, RequestsAreListedAndWrittenByteForByte) {
  const core::Address token = *core::parse_address("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  struct Case {
    std::string_view why;
    std::string origin;
    core::Ask ask;
    std::string json;
  };
  const Case cases[] = {
      {"a message shown as text", "http://127.0.0.1:8000", core::SignMessageAsk{"hello", 5},
       R"({"ask":{"bytes":5,"kind":"sign_message","text":"hello"},"created_unix":1700000000,)"
       R"("host":"127.0.0.1:8000","id":1,"lines":["Message: hello","Signing a message costs nothing and )"
       R"(moves nothing; a site may use it to prove you hold this address."],"origin":"http://127.0.0.1:8000",)"
       R"("title":"127.0.0.1:8000 asks you to sign a message","yes":"Sign"})"},
      {"a message of bytes that are not text", "http://127.0.0.1:8000", core::SignMessageAsk{std::nullopt, 2},
       R"({"ask":{"bytes":2,"kind":"sign_message","text":null},"created_unix":1700000000,)"
       R"("host":"127.0.0.1:8000","id":1,"lines":["Binary data, 2 bytes, not text: sign only if you know )"
       R"(what it is."],"origin":"http://127.0.0.1:8000","title":"127.0.0.1:8000 asks you to sign a message",)"
       R"("yes":"Sign"})"},
      {"connect", " https://dapp.example/app", core::ConnectAsk{},
       R"({"ask":{"kind":"connect"},"created_unix":1700000000,"host":"dapp.example","id":1,"lines":["It )"
       R"(will see your address and your balance, and can ask you to sign or send; every request is shown )"
       R"(here first.","Disconnect it any time in Settings."],"origin":" https://dapp.example/app",)"
       R"("title":"dapp.example asks to see your address","yes":"Connect"})"},
      {"a transaction", "https://dapp.example", core::SendTransactionAsk{{"Send 1 CVN", "Fee at most 0.1 CVN"}},
       R"({"ask":{"kind":"send_transaction","sentences":["Send 1 CVN","Fee at most 0.1 CVN"]},)"
       R"("created_unix":1700000000,"host":"dapp.example","id":1,"lines":["Send 1 CVN","Fee at most 0.1 CVN"],)"
       R"("origin":"https://dapp.example","title":"dapp.example asks you to send a transaction","yes":"Send"})"},
      {"typed data with a chain", "https://dapp.example", core::SignTypedDataAsk{{"Mail", "to: Bob"}, 31337},
       R"({"ask":{"chain_id":31337,"kind":"sign_typed_data","lines":["Mail","to: Bob"]},)"
       R"("created_unix":1700000000,"host":"dapp.example","id":1,"lines":["Mail","to: Bob"],)"
       R"("origin":"https://dapp.example","title":"dapp.example asks you to sign typed data","yes":"Sign"})"},
      {"typed data without a chain", "https://dapp.example", core::SignTypedDataAsk{{"Mail"}, std::nullopt},
       R"({"ask":{"chain_id":null,"kind":"sign_typed_data","lines":["Mail"]},"created_unix":1700000000,)"
       R"("host":"dapp.example","id":1,"lines":["Mail"],"origin":"https://dapp.example",)"
       R"("title":"dapp.example asks you to sign typed data","yes":"Sign"})"},
      {"a chain switch", "https://dapp.example", core::SwitchChainAsk{5},
       R"({"ask":{"chain_id":5,"kind":"switch_chain"},"created_unix":1700000000,"host":"dapp.example","id":1,)"
       R"("lines":["Only networks this wallet knows."],"origin":"https://dapp.example",)"
       R"("title":"dapp.example asks to switch to chain 5","yes":"Switch"})"},
      {"a token to show", "https://dapp.example", core::WatchAssetAsk{token, "TKN"},
       R"({"ask":{"address":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","kind":"watch_asset","symbol":"TKN"},)"
       R"("created_unix":1700000000,"host":"dapp.example","id":1,"lines":["Contract 0x5aAeb6…eAed; the )"
       R"(display only, nothing is approved."],"origin":"https://dapp.example",)"
       R"("title":"dapp.example asks to show the token TKN","yes":"Show it"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    PendingQueue queue;
    SharedClock clock;
    Waiter waiter(queue, c.origin, c.ask, clock);
    wait_until_listed(queue, 1);
    const std::vector<engine::PendingRequest> list = engine::list_pending(queue);
    EXPECT_EQ(core::to_json(engine::serialize_pending(list)), "[" + c.json + "]");
    ASSERT_TRUE(engine::decide_pending(queue, 1, false));
    EXPECT_EQ(waiter.finish(), Answer::No);
  }
}

TEST(PendingQueueTest, ListsInArrivalOrder) {
  PendingQueue queue;
  SharedClock clock;
  Waiter first(queue, "https://a", kConnect, clock);
  wait_until_listed(queue, 1);
  clock.unix += 7;
  Waiter second(queue, "https://b", core::SwitchChainAsk{1}, clock);
  wait_until_listed(queue, 2);
  const core::JsonValue list = engine::serialize_pending(engine::list_pending(queue));
  ASSERT_EQ(list.as_array()->size(), 2u);
  EXPECT_EQ(*(*list.as_array())[0].find("host")->as_string(), "a");
  EXPECT_EQ(*(*list.as_array())[1].find("host")->as_string(), "b");
  EXPECT_EQ((*list.as_array())[1].find("created_unix")->as_u64(), 1'700'000'007u);
  EXPECT_TRUE(engine::decide_pending(queue, 1, true));
  EXPECT_TRUE(engine::decide_pending(queue, 2, true));
}

// Several dozen website threads wait at once while a window thread decides some of them (a few twice,
// some only after their waiter gave up) and leaves the rest to time out: each waiter returns once, with
// the decision that was accepted for its request or with no answer when none was, and nothing is left.
TEST(PendingQueueReliabilityTest, ManyWaitersEachReturnOnceWithTheirOwnAnswerOrNone) {
  constexpr int kWaiters = 40;
  PendingQueue queue;
  const platform::SystemClock clock;
  queue.wait = std::chrono::milliseconds(300);

  std::vector<std::optional<Answer>> answers(kWaiters);
  std::vector<int> returns(kWaiters, 0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      const Answer answer =
          engine::ask_and_wait(queue, "https://site" + std::to_string(i), kConnect, clock, engine::ClientWatch());
      answers[static_cast<std::size_t>(i)] = answer;
      ++returns[static_cast<std::size_t>(i)];
    });
  }

  // The decisions that decide_pending accepted, by origin.
  std::map<std::string, bool> accepted;
  std::mt19937 random(7);
  std::atomic<bool> all_returned{false};
  std::thread window([&] {
    while (!all_returned) {
      for (const engine::PendingRequest& request : engine::list_pending(queue)) {
        const unsigned roll = random() % 4;
        if (roll == 0) continue;  // left to time out, unless a later pass decides it
        const bool yes = roll == 1;
        if (engine::decide_pending(queue, request.id, yes)) {
          EXPECT_FALSE(accepted.contains(request.origin)) << "accepted twice: " << request.id;
          accepted[request.origin] = yes;
        }
        if (random() % 5 == 0) {
          EXPECT_FALSE(engine::decide_pending(queue, request.id, !yes));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
    }
  });
  for (std::thread& waiter : waiters) waiter.join();
  all_returned = true;
  window.join();

  for (int i = 0; i < kWaiters; ++i) {
    const std::string origin = "https://site" + std::to_string(i);
    SCOPED_TRACE(origin);
    EXPECT_EQ(returns[static_cast<std::size_t>(i)], 1);
    const auto decided = accepted.find(origin);
    const Answer expected = decided == accepted.end() ? Answer::None : decided->second ? Answer::Yes : Answer::No;
    EXPECT_EQ(answers[static_cast<std::size_t>(i)], expected);
  }
  EXPECT_TRUE(engine::list_pending(queue).empty());
  auto held = queue.entries.lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE((*held)->answers.empty()) << "every accepted decision was collected";
  EXPECT_EQ((*held)->next_id, static_cast<std::uint64_t>(kWaiters));
}

// The system clock, except that its second monotonic reading fails: a website thread using it queues its
// request and ends before waiting, leaving the request for the tick to prune.
class OrphaningClock final : public platform::Clock {
 public:
  [[nodiscard]] std::int64_t monotonic_ms() const override {
    if (++readings_ == 2) throw std::runtime_error("the clock failed");
    return system_.monotonic_ms();
  }
  [[nodiscard]] std::uint64_t unix_seconds() const override { return system_.unix_seconds(); }

 private:
  platform::SystemClock system_;
  mutable std::atomic<int> readings_{0};
};

// As above, with the tick pruning the queue on its own thread all along, and some requests left behind by
// website threads that ended: waiters still return once with the accepted decision or none, and the tick
// empties the list of the orphans.
TEST(PendingQueueReliabilityTest, ManyWaitersWithTheTicksPruningInterleaved) {
  constexpr int kWaiters = 36;
  constexpr int kOrphanEvery = 4;  // every fourth website thread ends after queueing
  platform::PosixFileSystem files;
  QuietSigner signer;
  engine::SharedState shared(engine_test::test_state(files, "/nonexistent", std::nullopt, signer, signer));
  std::shared_ptr<PendingQueue> queue;
  {
    auto held = shared.lock();
    ASSERT_TRUE(held.has_value());
    (*held)->settings.idle_lock_min = 0;
    queue = (*held)->pending;
  }
  const platform::SystemClock clock;
  // The program's proportions: the tick prunes only requests a little older than a waiter's wait.
  queue->wait = std::chrono::milliseconds(300);
  engine::TickTimings timings;
  timings.request_life = std::chrono::milliseconds(320);

  std::atomic<bool> all_returned{false};
  // After the last waiter returned, the tick runs on until the list is empty, or a minute for a broken case.
  std::thread tick([&] {
    std::optional<std::chrono::steady_clock::time_point> limit;
    while (!all_returned || !engine::list_pending(*queue).empty()) {
      if (all_returned && !limit) limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      if (limit && std::chrono::steady_clock::now() > *limit) break;
      engine::tick_pass(shared, clock, timings);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });

  std::vector<std::optional<Answer>> answers(kWaiters);
  std::vector<int> returns(kWaiters, 0);
  std::vector<std::thread> websites;
  for (int i = 0; i < kWaiters; ++i) {
    websites.emplace_back([&, i] {
      const std::string origin = "https://site" + std::to_string(i);
      if (i % kOrphanEvery == 0) {
        const OrphaningClock orphaning;
        try {
          (void)engine::ask_and_wait(*queue, origin, kConnect, orphaning, engine::ClientWatch());
          ADD_FAILURE() << "the clock did not fail";
        } catch (const std::runtime_error&) {
        }
        return;
      }
      answers[static_cast<std::size_t>(i)] =
          engine::ask_and_wait(*queue, origin, kConnect, clock, engine::ClientWatch());
      ++returns[static_cast<std::size_t>(i)];
    });
  }

  std::map<std::string, bool> accepted;
  std::map<std::uint64_t, std::string> accepted_origin;
  std::mt19937 random(11);
  std::thread window([&] {
    while (!all_returned) {
      for (const engine::PendingRequest& request : engine::list_pending(*queue)) {
        // Some waiters are left to time out and some orphans to the tick alone.
        const int site = std::stoi(request.origin.substr(std::string_view("https://site").size()));
        if (site % 3 == 1 || site % (2 * kOrphanEvery) == 0) continue;
        const unsigned roll = random() % 4;
        if (roll == 0) continue;
        const bool yes = roll == 1;
        if (engine::decide_pending(*queue, request.id, yes)) {
          EXPECT_FALSE(accepted.contains(request.origin)) << "accepted twice: " << request.id;
          accepted[request.origin] = yes;
          accepted_origin[request.id] = request.origin;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    }
  });
  for (std::thread& website : websites) website.join();
  all_returned = true;
  window.join();
  tick.join();

  for (int i = 0; i < kWaiters; ++i) {
    if (i % kOrphanEvery == 0) continue;
    const std::string origin = "https://site" + std::to_string(i);
    SCOPED_TRACE(origin);
    EXPECT_EQ(returns[static_cast<std::size_t>(i)], 1);
    const auto decided = accepted.find(origin);
    const Answer expected = decided == accepted.end() ? Answer::None : decided->second ? Answer::Yes : Answer::No;
    EXPECT_EQ(answers[static_cast<std::size_t>(i)], expected);
  }
  EXPECT_TRUE(engine::list_pending(*queue).empty());
  auto held = queue->entries.lock();
  ASSERT_TRUE(held.has_value());
  // An orphan decided before it was pruned leaves an answer nobody collects; a waiter collects its own.
  for (const auto& [id, yes] : (*held)->answers) {
    const std::string& origin = accepted_origin[id];
    EXPECT_EQ(std::stoi(origin.substr(std::string_view("https://site").size())) % kOrphanEvery, 0)
        << "an answer left for a waiter: " << origin;
  }
  EXPECT_EQ((*held)->next_id, static_cast<std::uint64_t>(kWaiters));
}

}  // namespace
