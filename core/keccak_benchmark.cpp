/*
 * Measures core::keccak256 against nettle's SHA3-256 on the same inputs of 32, 136 and 4096 bytes.
 * Both use the same fill and report bytes per second, so their throughputs can be compared
 * directly. 136 bytes is exactly one rate block.
 */
#include <nettle/sha3.h>

#include <benchmark/benchmark.h>

#include "core/keccak.h"

namespace {

core::Bytes input_of(benchmark::State& state) {
  core::Bytes data(static_cast<std::size_t>(state.range(0)));
  // Filling with i * 31 + 7, kept to its low 8 bits, gives both benchmarks the same bytes on every
  // run.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return data;
}

void BM_Keccak256(benchmark::State& state) {
  const core::Bytes data = input_of(state);
  for (auto _ : state) {
    core::Hash32 digest = core::keccak256(data);
    // Keeps the digest live so the hash call is not optimized away.
    benchmark::DoNotOptimize(digest);
  }
  // Lets the library report throughput: iterations times the input length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Keccak256)->Arg(32)->Arg(136)->Arg(4096);

// nettle's own SHA3-256 over the same permutation: the yardstick for the sponge around it.
void BM_NettleSha3_256(benchmark::State& state) {
  const core::Bytes data = input_of(state);
  for (auto _ : state) {
    sha3_256_ctx ctx;
    sha3_256_init(&ctx);
    sha3_256_update(&ctx, data.size(), data.data());
    core::Hash32 digest;
    sha3_256_digest(&ctx, digest.size(), digest.data());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NettleSha3_256)->Arg(32)->Arg(136)->Arg(4096);

}  // namespace
