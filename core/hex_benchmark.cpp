/*
 * Measures encoding followed by decoding on 32-byte and 4096-byte inputs filled with a fixed byte
 * pattern.
 */
#include <benchmark/benchmark.h>

#include "core/hex.h"

namespace {

core::Bytes input_of(benchmark::State& state) {
  core::Bytes data(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return data;
}

void BM_HexRoundTrip(benchmark::State& state) {
  const core::Bytes data = input_of(state);
  for (auto _ : state) {
    auto decoded = core::hex_decode(core::hex_encode(data));
    // Keeps the decoded result observable so that the round trip is not optimized away.
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_HexRoundTrip)->Arg(32)->Arg(4096);

}  // namespace
