// The built engine's window listener, met with raw connections: its bound on connection threads, bad or
// abandoned requests that must cost only their own connection, and clients that would keep their thread.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/http/http_request.h"
#include "engine/http/http_server.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/files.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"
#include "testing/temp_folder.h"

namespace {

using corvan_testing::EngineHost;
using corvan_testing::LoopbackClient;
using corvan_testing::eventually;
using namespace std::chrono_literals;

// The "Threads:" figure of /proc/<pid>/status; -1 when it cannot be read.
int thread_count(int pid) {
  const std::string status = corvan_testing::read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

class HttpProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A --ui folder without index.html: a large file and a FIFO.
    const std::string ui = folder_.file("ui");
    std::filesystem::create_directories(ui);
    ASSERT_TRUE(corvan_testing::write_file(ui + "/big.bin", std::string(kBigFile, 'b')).has_value());
    ASSERT_EQ(::mkfifo((ui + "/pipe.js").c_str(), 0600), 0);
    corvan_testing::EngineHostOptions options;
    options.rpc = node_.url();
    options.data_dir = folder_.file("data");
    options.more_args = {"--ui", ui};
    auto started = EngineHost::start(std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error().text();
    host_ = std::move(*started);
  }
  void TearDown() override {
    if (!host_) return;
    const auto exit = host_->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    EXPECT_EQ(*exit, (platform::ChildExit{0, std::nullopt})) << "the engine ended before its host went";
    // No connection thread ended by an internal error.
    EXPECT_EQ(host_->error_stream(), "engine: the host is gone; exiting\n");
  }

  std::uint16_t port() const { return host_->line().port; }
  std::string prefix() const { return "/t/" + host_->line().token + "/"; }

  // A connection to the window. Throws (failing the test) when none can be made: nothing after it can run.
  LoopbackClient connect() const {
    auto client = LoopbackClient::connect(port());
    if (!client) throw std::runtime_error("cannot connect to the window: " + client.error().message);
    return std::move(*client);
  }

  // A well-formed request to the window for a route that no build has, and its fixed answer.
  std::string good_request() const { return "GET " + prefix() + "api/no-such-route HTTP/1.1\r\nHost: x\r\n\r\n"; }
  static std::string good_answer() {
    return corvan_testing::http_answer(400, "Bad Request", "application/json", R"({"error":"not in this build"})");
  }
  // The answer to `bytes` on a connection of its own. A bad request may be refused before it is all sent.
  std::string ask(const std::string& bytes, bool must_send = true) const {
    LoopbackClient client = connect();
    if (!client.send(bytes)) {
      EXPECT_FALSE(must_send) << "the engine refused the request's bytes";
    }
    client.finish_sending();
    return client.read_all();
  }

  // Larger than what the system buffers between the engine and a client that does not read.
  static constexpr std::size_t kBigFile = 6 << 20;

  corvan_testing::TempFolder folder_;
  corvan_testing::FakeNode node_;
  std::unique_ptr<EngineHost> host_;
};

TEST_F(HttpProcessTest, AnswersWindowRequestsOnePerConnection) {
  EXPECT_EQ(ask(good_request()), good_answer());
  EXPECT_EQ(ask("GET /t/other/ HTTP/1.1\r\n\r\n"),
            corvan_testing::http_answer(403, "Forbidden", "application/json", R"({"error":"no token"})"));
  EXPECT_EQ(ask("GET " + prefix() + "?x HTTP/1.1\r\n\r\n"),
            corvan_testing::http_answer(404, "Not Found", "application/json", R"({"error":"not found"})"));
}

TEST_F(HttpProcessTest, ServesTheNextConnectionAfterEveryBadOrAbandonedRequest) {
  const std::string head = "POST " + prefix() + "api/x HTTP/1.1\r\n";
  const std::string bad[] = {
      "",
      "\r\n\r\n",
      "GET\r\n\r\n",
      "GET /\xc3\x28 HTTP/1.1\r\n\r\n",
      head + "Content-Length: +12\r\n\r\nhello world!",
      head + "Content-Length: 12a\r\n\r\n",
      head + "Content-Length: -1\r\n\r\n",
      head + "Content-Length:\r\n\r\n",
      head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      head + "Content-Length: 1048576\r\n\r\n" + std::string(1048576, '{'),
      head + "Content-Length: 1048577\r\n\r\n",
      head + "Content-Length: 10\r\n\r\nshort",
      head + "no colon\r\nX-Name : value \r\n\r\n",
      head + "X: " + std::string(engine::max_head_bytes, 'v') + "\r\n\r\n",
  };
  for (const std::string& bytes : bad) {
    SCOPED_TRACE(bytes.substr(0, 60));
    (void)ask(bytes, false);
    EXPECT_EQ(ask(good_request()), good_answer());
  }

  // Clients that reset their connection at once, before the answer: the engine's answer then meets a
  // reset connection, which must cost that connection only.
  for (int i = 0; i < 20; ++i) {
    LoopbackClient client = connect();
    EXPECT_TRUE(client.send(good_request()));
    client.reset();
  }
  LoopbackClient cut_in_body = connect();
  EXPECT_TRUE(cut_in_body.send(head + "Content-Length: 100\r\n\r\npart"));
  cut_in_body.reset();
  EXPECT_EQ(ask(good_request()), good_answer());
}

TEST_F(HttpProcessTest, SixtyFourIdleConnectionsHoldTheNextOneInTheQueueAndBoundTheThreads) {
  const int pid = host_->pid();
  const int before = thread_count(pid);
  ASSERT_GT(before, 0);
  const auto started = std::chrono::steady_clock::now();

  std::vector<LoopbackClient> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(connect());
  ASSERT_TRUE(eventually([&] { return thread_count(pid) == before + 64; })) << thread_count(pid);

  LoopbackClient next = connect();
  ASSERT_TRUE(next.send(good_request()));
  next.finish_sending();
  std::vector<LoopbackClient> more;
  for (int i = 0; i < 16; ++i) more.push_back(connect());

  // Room for a connection beyond the bound to show; the result never depends on this pause being long.
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, thread_count(pid));
    std::this_thread::sleep_for(10ms);
  }
  const bool answered_early = next.readable();
  if (std::chrono::steady_clock::now() - started > 8s) {
    GTEST_SKIP() << "too slow to hold the connections idle within the engine's receive time-out";
  }
  EXPECT_FALSE(answered_early) << "a 65th connection was served beside 64 running ones";
  EXPECT_EQ(most, before + 64);
  std::printf("engine threads: %d before, at most %d with 64 idle window connections and 17 waiting\n", before,
              most);

  idle.front().close();
  EXPECT_EQ(next.read_all(), good_answer());
  idle.clear();
  more.clear();
  EXPECT_TRUE(eventually([&] { return thread_count(pid) == before; })) << thread_count(pid);
}

// Clients that would hold all 64 window threads for as long as they like: trickling a header byte by
// byte, never reading a large answer, or asking for a FIFO in the --ui folder and hanging up. Each holds
// its thread at most the time limit, so a real request is answered within it while they last, and at once
// after they leave.
TEST_F(HttpProcessTest, SlowNonReadingAndFifoClientsHoldTheWindowNoLongerThanTheTimeLimit) {
  struct Kind {
    std::string why;
    std::string bytes;  // sent on each of the 64 connections
    bool trickle;       // then one more header byte a second on each
    bool hang_up;       // closed at once after sending
  };
  const Kind kinds[] = {
      {"slow headers", "GET " + prefix() + "api/state HTTP/1.1\r\nX: ", true, false},
      {"clients that never read", "GET " + prefix() + "big.bin HTTP/1.1\r\n\r\n", false, false},
      {"a FIFO in --ui", "GET " + prefix() + "pipe.js HTTP/1.1\r\n\r\n", false, true},
  };
  // Liveness only: the time limit and a wide margin for a loaded machine.
  const auto answered_in_time = engine::exchange_time_limit + 30s;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.why);
    std::vector<LoopbackClient> clients;
    for (int i = 0; i < 64; ++i) {
      clients.push_back(connect());
      ASSERT_TRUE(clients.back().send(kind.bytes));
      if (kind.hang_up) clients.back().close();
    }
    std::atomic<bool> done{false};
    std::thread trickler([&] {
      while (kind.trickle && !done) {
        for (LoopbackClient& client : clients) (void)client.send("x");
        for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
      }
    });
    auto real = std::async(std::launch::async, [&] { return ask(good_request()); });
    const bool in_time = real.wait_for(answered_in_time) == std::future_status::ready;
    done = true;
    trickler.join();
    clients.clear();  // they leave; a real request still waiting is then served
    EXPECT_TRUE(in_time) << "a real request waited past the time limit";
    EXPECT_EQ(real.get(), good_answer());
    EXPECT_EQ(ask(good_request()), good_answer()) << "after they left";
  }
}

}  // namespace
