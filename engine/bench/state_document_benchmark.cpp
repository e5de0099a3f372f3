// How fast the window gets its state document, measured against the engine's bare HTTP exchange, and
// what the load does to the engine's memory. The engine is the built one under its host, its tick
// running against a fake node that answers every watch request; the anchor is a process of its own
// serving a fixed small JSON answer through the same exchange and connection threads. Each load is clients on
// loopback, one request a connection (the engine closes each); the window and the anchor alternate in rounds
// and each ratio is the median of the rounds'. A figure that misses its target, or a benchmark that cannot
// run, makes the program end with status 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/bench/bench_support.h"

namespace {

using engine_bench::BenchEngine;
using engine_bench::LoadFigures;
using engine_bench::shown;

constexpr auto kRun = std::chrono::seconds(10);
constexpr int kRounds = 5;
constexpr auto kRound = std::chrono::seconds(2);

// A benchmark that cannot run: skipped, and counted as a miss.
void cannot_run(benchmark::State& state, const std::string& why) {
  engine_bench::check(false, why);
  state.SkipWithError(why.c_str());
}

// Starts `engine`; false, with the benchmark skipped and the reason given, when it cannot be had.
bool started(BenchEngine& engine, benchmark::State& state) {
  auto up = engine.start();
  if (!up) cannot_run(state, "the engine could not start: " + up.error());
  return up.has_value();
}

// GET api/state at range(0) connections against the anchor at as many, in alternating rounds. Targets: at 16
// connections at least 0.7 times the anchor's rate, with a 99th percentile at most twice the anchor's.
void BM_WindowStateAgainstAnchor(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  engine_bench::AnchorProcess anchor;  // forked before any other thread starts
  if (anchor.port() == 0) {
    cannot_run(state, "the anchor could not start");
    return;
  }
  BenchEngine engine;
  if (!started(engine, state)) return;
  const std::string state_request = engine_bench::get_request(engine.api_path("api/state"));
  for (auto _ : state) {
    std::vector<double> rate_ratios;
    std::vector<double> p99_ratios;
    std::uint64_t failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      const LoadFigures anchor_figures =
          engine_bench::load(anchor.port(), engine_bench::get_request("/"), connections, kRound);
      const LoadFigures window_figures = engine_bench::load(engine.port(), state_request, connections, kRound);
      rate_ratios.push_back(engine_bench::ratio(window_figures.per_second, anchor_figures.per_second));
      p99_ratios.push_back(engine_bench::ratio(window_figures.p99_ms, anchor_figures.p99_ms));
      failed += window_figures.failed + anchor_figures.failed;
    }
    const double rate_ratio = engine_bench::median(std::move(rate_ratios));
    const double p99_ratio = engine_bench::median(std::move(p99_ratios));
    state.counters["rate_ratio"] = rate_ratio;
    state.counters["p99_ratio"] = p99_ratio;
    state.counters["failed"] = static_cast<double>(failed);
    std::printf("api/state at %d connections against the anchor, medians of %d rounds: rate ratio %.2f, "
                "99th percentile ratio %.2f\n", connections, kRounds, rate_ratio, p99_ratio);
    if (connections == 16) {
      engine_bench::check(rate_ratio >= 0.7, shown("api/state at 16 connections at least 0.7 x the anchor's rate (%.2f)",
                                                   rate_ratio));
      engine_bench::check(p99_ratio <= 2, shown("api/state at 16 connections: 99th percentile at most 2 x the "
                                                "anchor's (%.2f)", p99_ratio));
    }
    engine_bench::check(failed == 0, "no failed request");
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
    const double memory_ratio = engine_bench::ratio(static_cast<double>(loaded), static_cast<double>(idle));
    state.counters["rss_ratio"] = memory_ratio;
    state.counters["state_per_s"] = figures.per_second;
    std::printf("engine resident set: %llu KiB idle, %llu KiB after the load\n", static_cast<unsigned long long>(idle),
                static_cast<unsigned long long>(loaded));
    engine_bench::check(memory_ratio <= 2, shown("engine resident set after the load at most 2 x idle (%.2f)",
                                                 memory_ratio));
  }
}
BENCHMARK(BM_EngineMemoryUnderLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
