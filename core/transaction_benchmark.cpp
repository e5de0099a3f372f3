/*
 * Times four transaction paths with Google Benchmark: encoding a signed EIP-1559 transfer, that
 * encoding hashed with keccak256, the keccak256 digest of the unsigned signing payload, and signer
 * recovery from a fixed digest and signature. Each benchmark builds its inputs once before the
 * timed loop, so only the call inside the loop is measured. Every result goes to DoNotOptimize so
 * the work is not optimized away.
 */
#include <algorithm>

#include <benchmark/benchmark.h>

#include "core/hex.h"
#include "core/keccak.h"
#include "core/transaction.h"

namespace {

// The signed EIP-1559 transfer that the tests check against its published encoding.
core::Transaction transfer() {
  // Every recipient byte is 0x35 and data is empty, so each iteration encodes the same fixed
  // transfer.
  core::Address to;
  to.bytes.fill(0x35);
  return core::Eip1559Tx{.chain_id = 7310,
                         .nonce = 0,
                         .max_priority_fee_per_gas = core::from_u64(1'000'000'000),
                         .max_fee_per_gas = core::from_u64(2'000'000'000),
                         .gas_limit = 21000,
                         .to = to,
                         .value = core::from_u64(1'500'000'000'000'000'000),
                         .data = {}};
}

// Fixed fill bytes for r and s, with recovery id 1. The benchmarks only encode this signature;
// none recovers a signer from it.
core::Signature signature() {
  core::Signature s;
  s.r.fill(0x25);
  s.s.fill(0x5a);
  s.recovery_id = 1;
  return s;
}

void BM_SignedBytesEip1559(benchmark::State& state) {
  const core::Transaction tx = transfer();
  const core::Signature sig = signature();
  for (auto _ : state) {
    core::Bytes raw = core::signed_bytes(tx, sig);
    benchmark::DoNotOptimize(raw);
  }
}
BENCHMARK(BM_SignedBytesEip1559);

void BM_SignedBytesAndHashEip1559(benchmark::State& state) {
  const core::Transaction tx = transfer();
  const core::Signature sig = signature();
  for (auto _ : state) {
    // The gap to BM_SignedBytesEip1559 is the cost of keccak256 over the encoded bytes. The
    // encoded Bytes are built anew each round and are never kept.
    core::Hash32 hash = core::keccak256(core::signed_bytes(tx, sig));
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_SignedBytesAndHashEip1559);

void BM_SigningDigestEip1559(benchmark::State& state) {
  const core::Transaction tx = transfer();
  for (auto _ : state) {
    // No signature is involved: the digest covers signing_payload alone.
    core::Hash32 digest = core::keccak256(core::signing_payload(tx));
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_SigningDigestEip1559);

// The published EIP-155 example's signature over its signing digest.
void BM_RecoverSigner(benchmark::State& state) {
  // Copies the decoded bytes into a zeroed Hash32. Each literal below has 64 hex digits, so it
  // decodes to exactly 32 bytes.
  const auto hash = [](std::string_view hex) {
    core::Hash32 h{};
    const core::Bytes b = *core::hex_decode(hex);
    std::copy(b.begin(), b.end(), h.begin());
    return h;
  };
  const core::Hash32 digest = hash("daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  const core::Signature sig{hash("28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276"),
                            hash("67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83"), 0};
  for (auto _ : state) {
    auto signer = core::recover_signer(digest, sig);
    benchmark::DoNotOptimize(signer);
  }
}
BENCHMARK(BM_RecoverSigner);

}  // namespace
