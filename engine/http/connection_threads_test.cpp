/*
 * Drives ConnectionThreads with real loopback listeners and clients, using a handler that answers
 * every request with its own path. A client that connects and sends nothing keeps its connection
 * thread waiting to read, so idle clients fill the limit on purpose. serve_next blocks while the
 * limit is reached, so the first test calls it from a thread of its own. running() counts places
 * from just before accept until a thread's body ends, so it is polled with eventually.
 */
#include "engine/http/connection_threads.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/loopback_client.h"
#include "testing/probes.h"

namespace {

using corvan_testing::LoopbackClient;
using corvan_testing::eventually;

class AnswerEverything final : public engine::Handler {
 public:
  // Answers 200 with the request's path as its body, so the expected answer to `request` is fixed.
  [[nodiscard]] engine::HttpResponse handle(engine::HttpRequest request) const override {
    return {200, "text/plain", request.path, std::nullopt};
  }
};

const std::string request = "GET /waited HTTP/1.1\r\n\r\n";
const std::string answer = corvan_testing::http_answer(200, "OK", "text/plain", "/waited");

// Two places: the third connection waits, unaccepted, until one of the first two ends.
TEST(ConnectionThreadsTest, AcceptsNoMoreWhileTheLimitOfItsThreadsRuns) {
  auto listener = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(listener.has_value());
  engine::ConnectionThreads threads("test connection", 2, std::make_shared<AnswerEverything>());
  std::thread accepting([&] {
    // Two calls fill both places; the third blocks until a place is given back, then accepts
    // `third`.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(threads.serve_next(*listener).has_value());
  });

  std::vector<LoopbackClient> idle;
  for (int i = 0; i < 2; ++i) {
    auto client = LoopbackClient::connect(listener->port());
    ASSERT_TRUE(client.has_value());
    idle.push_back(std::move(*client));
  }
  ASSERT_TRUE(eventually([&] { return threads.running() == 2; }));

  auto third = LoopbackClient::connect(listener->port());
  ASSERT_TRUE(third.has_value());
  ASSERT_TRUE(third->send(request));
  third->finish_sending();
  // Room for a wrongly started third thread to show; the test never depends on this pause being long.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(third->readable()) << "the third connection was served beside two running ones";
  EXPECT_EQ(threads.running(), 2u);

  // Frees one place, which lets the blocked third serve_next accept `third` and answer it.
  idle[0].close();  // its thread reads the end of the stream and ends
  EXPECT_EQ(third->read_all(), answer);
  accepting.join();
  idle[1].close();
  EXPECT_TRUE(eventually([&] { return threads.running() == 0; }));
}

TEST(ConnectionThreadsTest, EachListenerCountsItsOwnThreads) {
  auto window = platform::TcpListener::listen_loopback(0);
  auto bridge = platform::TcpListener::listen_loopback(0);
  ASSERT_TRUE(window.has_value() && bridge.has_value());
  auto handler = std::make_shared<AnswerEverything>();
  engine::ConnectionThreads window_threads("window", 1, handler);
  engine::ConnectionThreads bridge_threads("bridge", 1, handler);

  // Connected before serve_next, so the accept returns at once; the thread it starts then waits on
  // this silent client and holds the window's only place.
  auto idle = LoopbackClient::connect(window->port());
  ASSERT_TRUE(idle.has_value());
  ASSERT_TRUE(window_threads.serve_next(*window).has_value());
  ASSERT_TRUE(eventually([&] { return window_threads.running() == 1; }));

  auto other = LoopbackClient::connect(bridge->port());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->send(request));
  other->finish_sending();
  // This call would block if both objects shared one count, since `idle` holds the window's only
  // place.
  ASSERT_TRUE(bridge_threads.serve_next(*bridge).has_value()) << "the window's full count held the bridge";
  EXPECT_EQ(other->read_all(), answer);

  idle->close();
  EXPECT_TRUE(eventually([&] { return window_threads.running() == 0 && bridge_threads.running() == 0; }));
}

}  // namespace
