// How fast the website bridge answers, each figure beside an anchor measured in the same run, and what a
// browser session and the load do to the engine's memory. One engine serves every figure: the built one
// under its host with its bridge on, against a fake node of chain 31337 in this process.
// - eth_chainId posted with a website's Origin by 16 clients, against the anchor (the engine's HTTP
//   exchange answering a fixed small JSON in a process of its own) under the same load, in alternating
//   rounds, the ratio the median of the rounds' (target at least 0.7);
// - eth_blockNumber forwarded to the node (the development chain, as a page's node would be), one request
//   at a time, against the same request sent straight to the node over a kept connection (what a page's
//   own fetch gets), alternating request by request in rounds, the ratio the median of the rounds' (target
//   at most 1.6); the anchor and eth_chainId one at a time beside them, to split the figure;
// - in headless Chromium, eth_chainId through the page provider against the same page's fetch to its own
//   server (engine/bridge/browser/bridge_bench.mjs, run with node);
// - the engine's resident set after all of that against the figure read before.
// A figure that misses its target, or a benchmark that cannot run, makes the program end with status 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "engine/bench/bench_support.h"
#include "platform/process.h"
#include "testing/dev_chain.h"
#include "testing/loopback_client.h"

namespace {

using engine_bench::LoadFigures;

constexpr int kLoadRounds = 7;
constexpr auto kLoadRound = std::chrono::seconds(2);
constexpr int kLoadConnections = 16;
constexpr int kForwardRounds = 9;
constexpr int kForwardedPerRound = 60;  // requests each way, one at a time, in a round
constexpr int kBrowserCalls = 200;  // after the first
constexpr auto kSettle = std::chrono::seconds(10);
constexpr std::string_view kOrigin = "http://127.0.0.1:8080";

using engine_bench::median;
using engine_bench::ratio;
using engine_bench::shown;

struct Rates {
  double anchor_per_second = 0;  // medians of the rounds
  double bridge_per_second = 0;
  double ratio = 0;  // the median of the rounds' ratios
  std::uint64_t failed = 0;
};

// The anchor's and the bridge's rates under the same load, taken in alternating rounds so that a change
// in the machine's other work falls on both alike.
Rates alternating_rates(std::uint16_t anchor_port, std::uint16_t bridge_port, const std::string& chain_id) {
  Rates rates;
  std::vector<double> anchors;
  std::vector<double> bridges;
  std::vector<double> ratios;
  for (int round = 0; round < kLoadRounds; ++round) {
    const LoadFigures anchor =
        engine_bench::load(anchor_port, engine_bench::get_request("/"), kLoadConnections, kLoadRound);
    const LoadFigures bridge =
        engine_bench::load(bridge_port, chain_id, kLoadConnections, kLoadRound, R"("result":"0x7a69")");
    anchors.push_back(anchor.per_second);
    bridges.push_back(bridge.per_second);
    ratios.push_back(ratio(bridge.per_second, anchor.per_second));
    rates.failed += anchor.failed + bridge.failed;
  }
  rates.anchor_per_second = median(std::move(anchors));
  rates.bridge_per_second = median(std::move(bridges));
  rates.ratio = median(std::move(ratios));
  return rates;
}

// Requests sent one at a time, in milliseconds: medians over all rounds, and the forwarded request against
// the node as the median of the rounds' ratios. The anchor and eth_chainId alone split it into the
// exchange, the bridge's own work and the forwarding.
struct OneAtATime {
  double forwarded = 0;
  double node = 0;
  double ratio = 0;
  double anchor = 0;
  double chain_id = 0;
  std::uint64_t failed = 0;
};

// In each round the four requests in turn, kForwardedPerRound times, so that a change in the machine's
// other work falls on all.
OneAtATime one_at_a_time(engine_bench::BenchEngine& engine, std::uint16_t node_port, std::uint16_t anchor_port,
                         const std::string& chain_id) {
  const std::string block_number = R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber","params":[]})";
  const std::string forwarded = engine_bench::post_request("/rpc", block_number, kOrigin);
  const std::string fixed = engine_bench::get_request("/");
  engine_bench::KeptConnection node_connection(node_port);
  std::vector<double> through;
  std::vector<double> node;
  std::vector<double> anchor;
  std::vector<double> at_once;
  std::vector<double> ratios;
  OneAtATime figures;
  for (int round = 0; round < kForwardRounds; ++round) {
    std::vector<double> round_through;
    std::vector<double> round_node;
    for (int i = 0; i < kForwardedPerRound; ++i) {
      const double to_node = node_connection.time_post_ms(block_number, R"("result":"0x)");
      const double to_bridge = engine_bench::time_request_ms(engine.bridge_port(), forwarded, R"("result":"0x)");
      const double to_anchor = engine_bench::time_request_ms(anchor_port, fixed, "");
      const double answered = engine_bench::time_request_ms(engine.bridge_port(), chain_id, R"("result":"0x7a69")");
      if (to_node < 0 || to_bridge < 0 || to_anchor < 0 || answered < 0) {
        ++figures.failed;
        continue;
      }
      round_node.push_back(to_node);
      round_through.push_back(to_bridge);
      anchor.push_back(to_anchor);
      at_once.push_back(answered);
    }
    node.insert(node.end(), round_node.begin(), round_node.end());
    through.insert(through.end(), round_through.begin(), round_through.end());
    ratios.push_back(ratio(median(std::move(round_through)), median(std::move(round_node))));
  }
  figures.forwarded = median(std::move(through));
  figures.node = median(std::move(node));
  figures.ratio = median(std::move(ratios));
  figures.anchor = median(std::move(anchor));
  figures.chain_id = median(std::move(at_once));
  return figures;
}

struct BrowserFigures {
  double provider_ms = 0;
  double fetch_ms = 0;
  std::string chromium;
  std::string playwright_core;
};

std::string text_member(const core::JsonValue& value, std::string_view name) {
  const core::JsonValue* member = value.find(name);
  return member != nullptr && member->is_string() ? *member->as_string() : "?";
}

double number_member(const core::JsonValue& value, std::string_view name) {
  const core::JsonValue* member = value.find(name);
  return member != nullptr ? member->as_f64().value_or(0) : 0;
}

// The browser session against the bridge at `bridge_port`; why not, when it failed.
std::expected<BrowserFigures, std::string> browser_session(std::uint16_t bridge_port) {
  const char* chromium = std::getenv("CORVAN_CHROMIUM");
  const std::vector<std::string> args = {std::string(CORVAN_SOURCE_DIR) + "/engine/bridge/browser/bridge_bench.mjs",
                                         std::to_string(bridge_port),
                                         chromium != nullptr ? chromium : "/usr/bin/chromium",
                                         std::to_string(kBrowserCalls)};
  auto ran = platform::run_program("node", args);
  if (!ran) return std::unexpected("node could not be started: " + core::error_text(ran.error()));
  if (!ran->succeeded()) return std::unexpected("the browser session failed: " + ran->err);
  auto figures = core::parse_json(ran->out);
  if (!figures || !figures->is_object()) return std::unexpected("the browser session printed: " + ran->out);
  return BrowserFigures{number_member(*figures, "provider_median_ms"), number_member(*figures, "fetch_median_ms"),
                        text_member(*figures, "chromium"), text_member(*figures, "playwright_core")};
}

struct Memory {
  std::uint64_t before_kib = 0;
  std::uint64_t after_kib = 0;
};

// Prints the figures and checks their targets.
void report(const Rates& rates, const OneAtATime& alone, const std::expected<BrowserFigures, std::string>& browser,
            const Memory& memory) {
  std::printf("bridge figures, each beside its anchor in this run:\n");
  std::printf("  eth_chainId, %d connections: %.0f/s; anchor (fixed JSON) %.0f/s; median ratio of %d rounds %.2f\n",
              kLoadConnections, rates.bridge_per_second, rates.anchor_per_second, kLoadRounds, rates.ratio);
  std::printf("  forwarded eth_blockNumber, one at a time: median %.3f ms; straight to the node over a kept "
              "connection %.3f ms; median ratio of %d rounds %.2f\n",
              alone.forwarded, alone.node, kForwardRounds, alone.ratio);
  std::printf("    one at a time as well: the anchor %.3f ms, eth_chainId through the bridge %.3f ms\n",
              alone.anchor, alone.chain_id);
  const double memory_ratio = ratio(static_cast<double>(memory.after_kib), static_cast<double>(memory.before_kib));
  std::printf("  engine resident set: %llu KiB before, %llu KiB after the loads%s\n",
              static_cast<unsigned long long>(memory.before_kib), static_cast<unsigned long long>(memory.after_kib),
              browser ? " and the browser session" : " (no browser session)");
  std::printf("  failed requests: %llu under load, %llu one at a time\n",
              static_cast<unsigned long long>(rates.failed), static_cast<unsigned long long>(alone.failed));
  engine_bench::check(rates.ratio >= 0.7, shown("eth_chainId under load at least 0.7 x the anchor's rate (%.2f)", rates.ratio));
  engine_bench::check(alone.ratio <= 1.6,
                      shown("forwarded eth_blockNumber at most 1.6 x the node over a kept connection (%.2f)", alone.ratio));
  if (browser) {
    std::printf("  Chromium %s, playwright-core %s: eth_chainId through the provider median %.3f ms; the page's "
                "fetch to its own server %.3f ms\n",
                browser->chromium.c_str(), browser->playwright_core.c_str(), browser->provider_ms, browser->fetch_ms);
    const double browser_ratio = ratio(browser->provider_ms, browser->fetch_ms);
    engine_bench::check(browser_ratio <= 2, shown("eth_chainId through the provider at most 2 x the page's fetch (%.2f)",
                                                  browser_ratio));
  } else {
    engine_bench::check(false, "the browser session: " + browser.error());
  }
  engine_bench::check(memory_ratio <= 2, shown("engine resident set after the loads at most 2 x before (%.2f)", memory_ratio));
  engine_bench::check(rates.failed + alone.failed == 0, "no failed request");
}

// The four figures, each beside its anchor, in one run of one engine.
void BM_BridgeAgainstAnchors(benchmark::State& state) {
  engine_bench::AnchorProcess anchor;  // forked before any other thread starts
  if (anchor.port() == 0) {
    engine_bench::check(false, "the anchor could not start");
    state.SkipWithError("the anchor could not start");
    return;
  }
  engine_bench::BenchEngine engine;
  if (auto up = engine.start(true); !up) {
    engine_bench::check(false, "the engine could not start: " + up.error());
    state.SkipWithError(up.error().c_str());
    return;
  }
  auto chain = corvan_testing::DevChain::start();
  if (!chain) {
    engine_bench::check(false, "the development chain could not start: " + chain.error());
    state.SkipWithError(chain.error().c_str());
    return;
  }
  const std::string& node_url = (*chain)->url();
  const auto node_port = static_cast<std::uint16_t>(std::stoi(node_url.substr(node_url.rfind(':') + 1)));
  // Websites are allowed by default; said here so that no saved setting can turn every answer into 4100. The
  // node is the development chain from here on (same chain id as the fake node's).
  const auto on = corvan_testing::http_call(engine.port(), "POST", engine.api_path("api/bridge/on"), R"({"on":true})");
  const auto node = corvan_testing::http_call(engine.port(), "POST", engine.api_path("api/settings"),
                                              R"({"rpc":")" + node_url + "\"}");
  if (!on || on->status != 200 || !node || node->status != 200) {
    engine_bench::check(false, "websites could not be allowed or the node set");
    state.SkipWithError("websites could not be allowed or the node set");
    return;
  }
  const std::string chain_id = engine_bench::post_request(
      "/rpc", R"({"jsonrpc":"2.0","id":1,"method":"eth_chainId","params":[]})", kOrigin);

  for (auto _ : state) {
    std::this_thread::sleep_for(kSettle);  // start-up done and the watcher's first passes behind
    Memory memory;
    memory.before_kib = engine_bench::resident_kib(engine.pid());
    const Rates rates = alternating_rates(anchor.port(), engine.bridge_port(), chain_id);
    const OneAtATime alone = one_at_a_time(engine, node_port, anchor.port(), chain_id);
    const auto browser = browser_session(engine.bridge_port());
    memory.after_kib = engine_bench::resident_kib(engine.pid());
    report(rates, alone, browser, memory);

    state.counters["chainid_rate_ratio"] = rates.ratio;
    state.counters["forward_median_ratio"] = alone.ratio;
    if (browser) state.counters["browser_median_ratio"] = ratio(browser->provider_ms, browser->fetch_ms);
    state.counters["rss_ratio"] = ratio(static_cast<double>(memory.after_kib), static_cast<double>(memory.before_kib));
    state.counters["failed"] = static_cast<double>(rates.failed + alone.failed);
  }
}
BENCHMARK(BM_BridgeAgainstAnchors)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
