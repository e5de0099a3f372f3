// How fast the window gets its state document, measured against the engine's bare HTTP exchange, and
// what the load does to the engine's memory. The engine is the built one under its host, its tick
// running against a fake node that answers every watch request; the anchor is this program serving a
// fixed small JSON answer through the same exchange and connection threads. Each load is clients on
// loopback, one request a connection (the engine closes each), for ten seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "engine/connection_threads.h"
#include "engine/http_response.h"
#include "engine/http_server.h"
#include "platform/tcp.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"
#include "testing/temp_folder.h"

namespace {

constexpr auto kRun = std::chrono::seconds(10);

struct Figures {
  double per_second = 0;
  double p99_ms = 0;
  std::uint64_t failed = 0;
};

// `connections` clients sending `request` to 127.0.0.1:`port` one after another for `run`.
Figures load(std::uint16_t port, const std::string& request, int connections, std::chrono::seconds run) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<std::uint64_t> failed{0};
  const auto end = std::chrono::steady_clock::now() + run;
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double>& mine = latencies[static_cast<std::size_t>(c)];
      while (std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        auto client = corvan_testing::LoopbackClient::connect(port);
        if (!client || !client->send(request)) {
          ++failed;
          continue;
        }
        const std::string answer = client->read_all();
        if (!answer.starts_with("HTTP/1.1 200")) {
          ++failed;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
    });
  }
  for (std::thread& client : clients) client.join();
  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  Figures figures;
  figures.failed = failed;
  if (all.empty()) return figures;
  std::sort(all.begin(), all.end());
  figures.per_second = static_cast<double>(all.size()) / static_cast<double>(run.count());
  figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return figures;
}

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

class FixedAnswer final : public engine::Handler {
 public:
  [[nodiscard]] engine::HttpResponse handle(engine::HttpRequest) const override {
    return engine::json_response(200, *core::parse_json(R"({"ok":true,"version":"0.0.1"})"));
  }
};

// The anchor: the engine's exchange and connection threads with a handler that does nothing.
class AnchorServer {
 public:
  AnchorServer() : listener_(*platform::TcpListener::listen_loopback(0)) {
    port_ = listener_.port();
    thread_ = std::thread([this] {
      engine::ConnectionThreads threads("anchor", engine::window_connection_limit, std::make_shared<FixedAnswer>());
      while (!stop_) (void)threads.serve_next(listener_);
    });
  }
  ~AnchorServer() {
    stop_ = true;
    (void)corvan_testing::LoopbackClient::connect(port_);  // wakes the accept
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  platform::TcpListener listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The resident set of process `pid` in KiB; 0 when unknown.
std::uint64_t resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// A fake node whose answers keep every watch step successful.
void serve_watch(corvan_testing::FakeNode& node) {
  using corvan_testing::Match;
  using corvan_testing::result_reply;
  node.on(Match{"eth_chainId", std::nullopt}, result_reply(R"("0x7a69")"));
  node.on(Match{"eth_blockNumber", std::nullopt}, result_reply(R"("0x10")"));
  node.on(Match{"eth_getBlockByNumber", std::nullopt},
          result_reply(R"({"hash":"0x)" + std::string(64, 'a') + R"(","number":"0x10","timestamp":"0x65000000",)"
                       R"("difficulty":"0x0","parentHash":"0x)" + std::string(64, 'b') + R"("})"));
  node.on(Match{"eth_getBalance", std::nullopt}, result_reply(R"("0xde0b6b3a7640000")"));
}

// The built engine under its host against a fake node that answers every watch request, with a locked
// vault. Skips the benchmark with the reason when it cannot be had.
class BenchEngine {
 public:
  [[nodiscard]] bool start(benchmark::State& state) {
    serve_watch(node_);
    corvan_testing::EngineHostOptions options;
    options.rpc = node_.url();
    options.data_dir = folder_.file("data");
    auto host = corvan_testing::EngineHost::start(std::move(options));
    if (!host) {
      state.SkipWithError(host.error().text().c_str());
      return false;
    }
    host_ = std::move(*host);
    prefix_ = "/t/" + host_->line().token + "/";
    const auto created = corvan_testing::http_call(port(), "POST", prefix_ + "api/create", R"({"password":"benchmark pass"})");
    const auto locked = corvan_testing::http_call(port(), "POST", prefix_ + "api/lock");
    if (!created || created->status != 200 || !locked || locked->status != 200) {
      state.SkipWithError("the vault could not be created and locked");
      return false;
    }
    return true;
  }
  ~BenchEngine() {
    if (host_) (void)host_->stop();
  }
  [[nodiscard]] std::uint16_t port() const { return host_->line().port; }
  [[nodiscard]] int pid() const { return host_->pid(); }
  [[nodiscard]] std::string state_request() const { return get(prefix_ + "api/state"); }

 private:
  corvan_testing::TempFolder folder_;
  corvan_testing::FakeNode node_;
  std::unique_ptr<corvan_testing::EngineHost> host_;
  std::string prefix_;
};

void report(benchmark::State& state, const Figures& window, const Figures& anchor) {
  state.counters["state_per_s"] = window.per_second;
  state.counters["state_p99_ms"] = window.p99_ms;
  state.counters["anchor_per_s"] = anchor.per_second;
  state.counters["anchor_p99_ms"] = anchor.p99_ms;
  state.counters["rate_ratio"] = anchor.per_second > 0 ? window.per_second / anchor.per_second : 0;
  state.counters["p99_ratio"] = anchor.p99_ms > 0 ? window.p99_ms / anchor.p99_ms : 0;
  state.counters["failed"] = static_cast<double>(window.failed + anchor.failed);
}

// GET api/state at range(0) connections against the anchor at as many. Targets: at 16 connections at
// least 0.7 times the anchor's rate, with a 99th percentile at most twice the anchor's.
void BM_WindowStateAgainstAnchor(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  BenchEngine engine;
  if (!engine.start(state)) return;
  AnchorServer anchor;
  for (auto _ : state) {
    const Figures anchor_figures = load(anchor.port(), get("/"), connections, kRun);
    const Figures window_figures = load(engine.port(), engine.state_request(), connections, kRun);
    report(state, window_figures, anchor_figures);
  }
}
BENCHMARK(BM_WindowStateAgainstAnchor)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The engine's resident set (the signer not counted) after start-up and 30 s of idle ticks, and again
// after ten seconds of GET api/state at 16 connections. Target: the second at most twice the first.
void BM_EngineMemoryUnderLoad(benchmark::State& state) {
  BenchEngine engine;
  if (!engine.start(state)) return;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const std::uint64_t idle = resident_kib(engine.pid());
    const Figures figures = load(engine.port(), engine.state_request(), 16, kRun);
    const std::uint64_t loaded = resident_kib(engine.pid());
    state.counters["rss_idle_kib"] = static_cast<double>(idle);
    state.counters["rss_after_load_kib"] = static_cast<double>(loaded);
    state.counters["rss_ratio"] = idle > 0 ? static_cast<double>(loaded) / static_cast<double>(idle) : 0;
    state.counters["state_per_s"] = figures.per_second;
  }
}
BENCHMARK(BM_EngineMemoryUnderLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
