// How fast the window gets its state document, measured against the engine's bare HTTP exchange, and
// what the load does to the engine's memory. The engine is the built one under its host, its tick
// running against a fake node that answers every watch request; the anchor is a process of its own
// serving a fixed small JSON answer through the same exchange and connection threads. Each load is clients on
// loopback, one request a connection (the engine closes each), for ten seconds.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "engine/bench_support.h"

namespace {

using engine_bench::BenchEngine;
using engine_bench::LoadFigures;

constexpr auto kRun = std::chrono::seconds(10);

// Starts `engine`; false, with the benchmark skipped and the reason given, when it cannot be had.
bool started(BenchEngine& engine, benchmark::State& state) {
  auto up = engine.start();
  if (!up) state.SkipWithError(up.error().c_str());
  return up.has_value();
}

void report(benchmark::State& state, const LoadFigures& window, const LoadFigures& anchor) {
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
  engine_bench::AnchorProcess anchor;  // forked before any other thread starts
  if (anchor.port() == 0) {
    state.SkipWithError("the anchor could not start");
    return;
  }
  BenchEngine engine;
  if (!started(engine, state)) return;
  const std::string state_request = engine_bench::get_request(engine.api_path("api/state"));
  for (auto _ : state) {
    const LoadFigures anchor_figures =
        engine_bench::load(anchor.port(), engine_bench::get_request("/"), connections, kRun);
    const LoadFigures window_figures = engine_bench::load(engine.port(), state_request, connections, kRun);
    report(state, window_figures, anchor_figures);
  }
}
BENCHMARK(BM_WindowStateAgainstAnchor)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The engine's resident set (the signer not counted) after start-up and 30 s of idle ticks, and again
// after ten seconds of GET api/state at 16 connections. Target: the second at most twice the first.
void BM_EngineMemoryUnderLoad(benchmark::State& state) {
  BenchEngine engine;
  if (!started(engine, state)) return;
  const std::string state_request = engine_bench::get_request(engine.api_path("api/state"));
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const std::uint64_t idle = engine_bench::resident_kib(engine.pid());
    const LoadFigures figures = engine_bench::load(engine.port(), state_request, 16, kRun);
    const std::uint64_t loaded = engine_bench::resident_kib(engine.pid());
    state.counters["rss_idle_kib"] = static_cast<double>(idle);
    state.counters["rss_after_load_kib"] = static_cast<double>(loaded);
    state.counters["rss_ratio"] = idle > 0 ? static_cast<double>(loaded) / static_cast<double>(idle) : 0;
    state.counters["state_per_s"] = figures.per_second;
  }
}
BENCHMARK(BM_EngineMemoryUnderLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
