/*
 * Times the round trip from text to U256 and back to text, once in decimal and once as a hex
 * quantity. Each benchmark's argument, 0 or 1, picks an entry from its table, so a small value and
 * 2^256 - 1 are timed and reported apart.
 */
#include <benchmark/benchmark.h>

#include "core/u256.h"

namespace {

constexpr std::string_view kDecimals[] = {
    "1500000000000000000",                                                             // 1.5 CVN
    "115792089237316195423570985008687907853269984665640564039457584007913129639935",  // 2^256 - 1
};

void BM_DecimalRoundTrip(benchmark::State& state) {
  const std::string_view text = kDecimals[state.range(0)];
  for (auto _ : state) {
    auto value = core::parse_decimal(text);
    std::string back = core::to_decimal(*value);
    // Keeps the converted text observable, so the loop's work is not discarded as unused.
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_DecimalRoundTrip)->Arg(0)->Arg(1);

constexpr std::string_view kQuantities[] = {
    "0x14d1120d7b160000",
    "0xffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

void BM_QuantityRoundTrip(benchmark::State& state) {
  const std::string_view text = kQuantities[state.range(0)];
  for (auto _ : state) {
    auto value = core::from_quantity(text);
    std::string back = core::to_quantity(*value);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_QuantityRoundTrip)->Arg(0)->Arg(1);

}  // namespace
