#pragma once

// What the engine's benchmarks share: a load client on loopback, the anchor server that every engine
// figure is compared with, the built engine under its host against a fake node, and the figures read
// from outside (medians, the resident set). Built into the benchmark program only.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/tcp.h"
#include "testing/engine_host.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"

namespace engine_bench {

struct LoadFigures {
  double per_second = 0;
  double p99_ms = 0;
  std::uint64_t failed = 0;
};

// `connections` clients sending `request` to 127.0.0.1:`port` one after another for `run`, each on a
// connection of its own (the engine closes every connection after its answer). An answer counts when it
// is "HTTP/1.1 200" and holds `expect`; any other answer or a failed connection counts as failed.
[[nodiscard]] LoadFigures load(std::uint16_t port, const std::string& request, int connections,
                               std::chrono::seconds run, std::string_view expect = {});

// The time of one request on a connection of its own, from connecting to the close, in milliseconds; a
// negative value when the connection failed or the answer is not a 200 holding `expect`.
[[nodiscard]] double time_request_ms(std::uint16_t port, const std::string& request, std::string_view expect);

// The middle value (the upper of the two middle ones for an even count); 0 for none.
[[nodiscard]] double median(std::vector<double> values);

// `over` / `under`; 0 when `under` is not above 0.
[[nodiscard]] double ratio(double over, double under);

// The printf format `what` with its one %f-style figure filled in with `value` (at most 159 characters).
[[nodiscard]] std::string shown(const char* what, double value);

// One connection to 127.0.0.1:`port` kept open from request to request (HTTP/1.1 keep-alive), as a
// browser's fetch or a node client library holds it. Reopened when the server closed it.
class KeptConnection {
 public:
  explicit KeptConnection(std::uint16_t port) : port_(port) {}
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // The time of one POST of the JSON `body` to "/" on this connection, until its whole answer is in, in
  // milliseconds; negative when it failed or the answer is not a 200 holding `expect`.
  [[nodiscard]] double time_post_ms(std::string_view body, std::string_view expect);

 private:
  std::uint16_t port_;
  int fd_ = -1;
};

// A figure's target: prints "met:  what" or "MISS: what" and remembers a miss, which makes the benchmark
// program end with status 1 once every benchmark has run (its main is in bench_support.cpp).
void check(bool met, const std::string& what);

// A GET of `path` that asks the server to close the connection after its answer.
[[nodiscard]] std::string get_request(std::string_view path);
// A POST of the JSON `body` to `path`, with an Origin header when `origin` is not empty.
[[nodiscard]] std::string post_request(std::string_view path, std::string_view body, std::string_view origin = {});

// The anchor: the engine's own HTTP exchange and connection threads answering every request with a fixed
// small JSON and doing nothing else, in a process of its own as the engine is. (Served from the process
// that also runs the load clients, the same code answers about 1.4 times as fast, which would tilt every
// ratio against the engine.) Forked from this process, so it must be made before this process starts any
// other thread: a fork keeps only the calling thread. The child serves until this object goes or this
// process ends. port() is 0 when it could not start.
class AnchorProcess {
 public:
  AnchorProcess();
  ~AnchorProcess();
  AnchorProcess(const AnchorProcess&) = delete;
  AnchorProcess& operator=(const AnchorProcess&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int pid_ = -1;
  int keep_alive_ = -1;  // the child ends when it reads end-of-file here
  std::uint16_t port_ = 0;
};

// The resident set of process `pid` in KiB; 0 when unknown.
[[nodiscard]] std::uint64_t resident_kib(int pid);

// The built engine under its host against a fake node of chain 31337 that answers every watch request,
// with a vault created and locked, and with a bridge when asked.
class BenchEngine {
 public:
  BenchEngine() = default;
  ~BenchEngine();
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;

  // Starts it; why not, when it cannot be had. With `bridge`, returns once the bridge accepts requests.
  [[nodiscard]] std::expected<void, std::string> start(bool bridge = false);

  [[nodiscard]] std::uint16_t port() const { return host_->line().port; }
  [[nodiscard]] std::uint16_t bridge_port() const { return host_->bridge_port(); }
  [[nodiscard]] int pid() const { return host_->pid(); }
  [[nodiscard]] corvan_testing::FakeNode& node() { return node_; }
  // The window API's path for `route` ("api/state"), token included.
  [[nodiscard]] std::string api_path(std::string_view route) const { return prefix_ + std::string(route); }

 private:
  corvan_testing::TempFolder folder_;
  corvan_testing::FakeNode node_;
  std::unique_ptr<corvan_testing::EngineHost> host_;
  std::string prefix_;
};

}  // namespace engine_bench
