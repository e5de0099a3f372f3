/*
 * Helpers for the engine benchmarks. load and time_request_ms time requests that each open a fresh
 * loopback connection, while KeptConnection reuses one socket and reads until the answer is whole.
 * AnchorProcess forks a child that serves a fixed JSON through the engine's connection threads and
 * sends its port back through a pipe. BenchEngine starts the engine host, then creates and locks a
 * vault. check records any miss in a file-wide flag, which main turns into exit status 1 after
 * every benchmark has run.
 */
#include "engine/bench/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <utility>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "engine/http/connection_threads.h"
#include "engine/http/http_response.h"
#include "engine/http/http_server.h"
#include "testing/loopback_client.h"
#include "testing/probes.h"

namespace engine_bench {

namespace {

// The status line must begin exactly "HTTP/1.1 200". An empty `expect` is always found, so it
// checks the status alone.
bool answered(const std::string& answer, std::string_view expect) {
  return answer.starts_with("HTTP/1.1 200") && answer.find(expect) != std::string::npos;
}

class FixedAnswer final : public engine::Handler {
 public:
  [[nodiscard]] engine::HttpResponse handle(engine::HttpRequest) const override {
    return engine::json_response(200, *core::parse_json(R"({"ok":true,"version":"0.0.1"})"));
  }
};

}  // namespace

LoadFigures load(std::uint16_t port, const std::string& request, int connections, std::chrono::seconds run,
                 std::string_view expect) {
  // Each client thread appends only to its own vector, so the latencies need no lock; only the
  // failure count is shared, through the atomic.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<std::uint64_t> failed{0};
  const auto end = std::chrono::steady_clock::now() + run;
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    clients.emplace_back([&, c] {
      std::vector<double>& mine = latencies[static_cast<std::size_t>(c)];
      // A request begun just before `end` still finishes and counts, while the rate below divides
      // by `run` alone.
      while (std::chrono::steady_clock::now() < end) {
        const double ms = time_request_ms(port, request, expect);
        if (ms < 0) {
          ++failed;
          continue;
        }
        mine.push_back(ms);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  LoadFigures figures;
  figures.failed = failed;
  if (all.empty()) return figures;
  std::sort(all.begin(), all.end());
  // For example, 20000 answered requests over a 2-second run give 10000 per second. Failed
  // requests are not counted in the rate.
  figures.per_second = static_cast<double>(all.size()) / static_cast<double>(run.count());
  // This is the 99th-percentile index into the sorted latencies: 1000 values give index 990, and
  // 50 values give index 49.
  figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return figures;
}

double time_request_ms(std::uint16_t port, const std::string& request, std::string_view expect) {
  const auto start = std::chrono::steady_clock::now();
  auto client = corvan_testing::LoopbackClient::connect(port);
  // The timing includes connecting. A refused connect, a short send or a non-matching answer gives
  // -1.
  if (!client || !client->send(request)) return -1;
  if (!answered(client->read_all(), expect)) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  // For 4 values the middle index is 2, the upper of the two middle ones. nth_element only partly
  // orders the copy taken by value.
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double ratio(double over, double under) { return under > 0 ? over / under : 0; }

std::string shown(const char* what, double value) {
  char text[160];
  // `what` itself is the format, so it must hold exactly one double conversion. Longer output is
  // cut at 159 characters.
  std::snprintf(text, sizeof text, what, value);
  return text;
}

namespace {

// check sets this flag and main reads it once the benchmarks are done.
std::atomic<bool> any_missed{false};

// Whether `answer` holds a whole HTTP answer: its head and as many body bytes as Content-Length says, or
// the last chunk of a chunked body.
bool whole_answer(const std::string& answer) {
  const std::size_t head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = answer.substr(0, head_end);
  // The head is lowercased so that the Content-Length header matches in any case.
  std::transform(head.begin(), head.end(), head.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const std::size_t length = head.find("content-length:");
  if (length != std::string::npos) {
    // 15 is the length of "content-length:", and strtoull skips the spaces after it. A head ending
    // at 100 with a length of 20 needs at least 124 bytes in `answer`.
    const std::size_t body = std::strtoull(head.c_str() + length + 15, nullptr, 10);
    return answer.size() >= head_end + 4 + body;
  }
  // Without Content-Length the answer is taken as chunked, and it is whole only at the terminating
  // zero chunk.
  return answer.ends_with("\r\n0\r\n\r\n");
}

}  // namespace

KeptConnection::~KeptConnection() {
  if (fd_ >= 0) ::close(fd_);
}

double KeptConnection::time_post_ms(std::string_view body, std::string_view expect) {
  const auto start = std::chrono::steady_clock::now();
  // The connection opens lazily. Every failure closes it and sets fd_ back to -1, so the next call
  // reconnects.
  if (fd_ < 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return -1;
    }
  }
  std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  std::string answer;
  // MSG_NOSIGNAL makes a send to a socket the server has closed return an error instead of raising
  // SIGPIPE.
  bool sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  char buffer[16384];
  // Reading stops at a whole answer, at the peer's close or on an error.
  while (sent && !whole_answer(answer)) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (!sent || !whole_answer(answer) || !answered(answer, expect)) {
    ::close(fd_);
    fd_ = -1;
    return -1;
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void check(bool met, const std::string& what) {
  std::printf("%s%s\n", met ? "met:  " : "MISS: ", what.c_str());
  std::fflush(stdout);
  if (!met) any_missed = true;
}

std::string get_request(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string post_request(std::string_view path, std::string_view body, std::string_view origin) {
  std::string request = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!origin.empty()) request += "Origin: " + std::string(origin) + "\r\n";
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return request;
}

AnchorProcess::AnchorProcess() {
  int port_pipe[2];
  int keep_pipe[2];
  // port_pipe carries the child's port to the parent. The parent keeps keep_pipe's write end, and
  // closing it, whether by the destructor or by the parent's exit, gives the child end-of-file.
  if (::pipe2(port_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(keep_pipe, O_CLOEXEC) != 0) {
    ::close(port_pipe[0]);
    ::close(port_pipe[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(port_pipe[0]);
    ::close(keep_pipe[1]);
    auto listener = platform::TcpListener::listen_loopback(0);
    if (!listener) ::_exit(1);
    const std::uint16_t port = listener->port();
    std::thread server([&listener] {
      engine::ConnectionThreads threads("anchor", engine::window_connection_limit, std::make_shared<FixedAnswer>());
      for (;;) (void)threads.serve_next(*listener);
    });
    server.detach();  // serves until the process ends with _exit below
    (void)!::write(port_pipe[1], &port, sizeof port);
    char byte = 0;
    // The child blocks here until the parent's write end goes away, then ends without running any
    // destructors.
    while (::read(keep_pipe[0], &byte, 1) != 0) {
    }
    ::_exit(0);
  }
  ::close(port_pipe[1]);
  ::close(keep_pipe[0]);
  keep_alive_ = keep_pipe[1];
  std::uint16_t port = 0;
  // port_ stays 0 if the fork failed or the child exited before writing, since the read then
  // returns end-of-file.
  if (pid_ > 0 && ::read(port_pipe[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) port_ = port;
  ::close(port_pipe[0]);
}

AnchorProcess::~AnchorProcess() {
  if (keep_alive_ >= 0) ::close(keep_alive_);
  // Closing keep_alive_ first makes the child exit, and waitpid then reaps it.
  if (pid_ > 0) (void)::waitpid(pid_, nullptr, 0);
}

std::uint64_t resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoull skips the spaces after "VmRSS:" and stops at " kB".
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

BenchEngine::~BenchEngine() {
  // host_ is null when start failed before the host came up.
  if (host_) (void)host_->stop();
}

std::expected<void, std::string> BenchEngine::start(bool bridge) {
  corvan_testing::serve_steady_chain(node_);
  corvan_testing::EngineHostOptions options;
  options.rpc = node_.url();
  options.data_dir = folder_.file("data");
  options.bridge = bridge;
  auto host = corvan_testing::EngineHost::start(std::move(options));
  if (!host) return std::unexpected(host.error().text());
  host_ = std::move(*host);
  // Every window API path carries the host's token after "/t/", so api_path prepends this.
  prefix_ = "/t/" + host_->line().token + "/";
  // The vault is created and then locked, so each benchmark begins from a locked vault.
  const auto created =
      corvan_testing::http_call(port(), "POST", api_path("api/create"), R"({"password":"benchmark pass"})");
  const auto locked = corvan_testing::http_call(port(), "POST", api_path("api/lock"));
  if (!created || created->status != 200 || !locked || locked->status != 200) {
    return std::unexpected("the vault could not be created and locked");
  }
  if (bridge && !corvan_testing::accepts_connection(bridge_port())) {
    return std::unexpected("the bridge does not accept connections");
  }
  return {};
}

}  // namespace engine_bench

// The benchmark program's own main: google benchmark's, and status 1 when a figure missed its target.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Arguments that google benchmark does not recognise end the program with status 2 before any
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return engine_bench::any_missed ? 1 : 0;
}
