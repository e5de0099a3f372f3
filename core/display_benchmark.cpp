#include <benchmark/benchmark.h>

#include "core/display.h"

namespace {

core::Address filled(std::uint8_t byte) {
  core::Address a;
  a.bytes.fill(byte);
  return a;
}

// What a person waits for before the approval screen: the sentences of a plain payment.
void BM_DescribePlainPayment(benchmark::State& state) {
  const core::Transaction tx = core::LegacyTx{
      7310, 9, core::from_u64(1'000'000'000), 21000, filled(0x35), core::from_u64(1'500'000'000'000'000'000), {}};
  for (auto _ : state) {
    auto lines = core::describe_transaction(tx, filled(0x9d), "Corvan devnet");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_DescribePlainPayment);

// An ERC-20 transfer: selector lookup and word decoding on top of the payment's work.
void BM_DescribeTokenTransfer(benchmark::State& state) {
  core::Bytes data = {0xa9, 0x05, 0x9c, 0xbb};
  data.insert(data.end(), 12, 0);
  data.insert(data.end(), 20, 0x11);
  data.insert(data.end(), 31, 0);
  data.push_back(7);
  const core::Transaction tx = core::Eip1559Tx{
      7310, 9, core::from_u64(1'000'000'000), core::from_u64(2'000'000'000), 65000, filled(0x99), core::U256{}, data};
  for (auto _ : state) {
    auto lines = core::describe_transaction(tx, filled(0x9d), "Corvan devnet");
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_DescribeTokenTransfer);

}  // namespace
