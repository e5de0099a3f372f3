#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <array>
#include <string>

#include "core/display.h"
#include "core/u256.h"
#include "keys/key_signer.h"
#include "keys/signing_context.h"

namespace {

const std::string kKeyHex = "0x4646464646464646464646464646464646464646464646464646464646464646";

core::Transaction plain_payment() {
  core::Eip1559Tx tx;
  tx.chain_id = 7310;
  tx.nonce = 42;
  tx.max_priority_fee_per_gas = core::from_u64(1000000000ULL);
  tx.max_fee_per_gas = core::from_u64(2000000000ULL);
  tx.gas_limit = 21000;
  core::Address to;
  to.bytes.fill(0x35);
  tx.to = to;
  tx.value = core::from_u64(1500000000000000000ULL);
  return tx;
}

// What the signer does for a plain payment: the sentences made again and compared, RLP, Keccak, the
// signature, and its recovery to the signer's address.
void BM_SignPlainPaymentGuarded(benchmark::State& state) {
  auto key = keys::key_from_hex(kKeyHex);
  if (!key) {
    state.SkipWithError("no key");
    return;
  }
  const keys::KeySigner& signer = *key;
  const core::Transaction tx = plain_payment();
  const auto shown = core::describe_transaction(tx, key->address(), "Corvan devnet");
  for (auto _ : state) {
    auto signed_tx = keys::sign_transaction(signer, tx, key->address(), "Corvan devnet", shown);
    if (!signed_tx) state.SkipWithError("refused");
    benchmark::DoNotOptimize(signed_tx);
  }
}
BENCHMARK(BM_SignPlainPaymentGuarded);

// libsecp256k1 alone, recoverable signature over a fixed digest: the floor of the figure above.
void BM_SignDigestBareLibsecp256k1(benchmark::State& state) {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(0x46);
  std::array<std::uint8_t, 32> digest{};
  digest.fill(0xab);
  const secp256k1_context* context = keys::signing_context();
  for (auto _ : state) {
    secp256k1_ecdsa_recoverable_signature signature;
    const int ok = secp256k1_ecdsa_sign_recoverable(context, &signature, digest.data(), secret.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_SignDigestBareLibsecp256k1);

// Our digest signing through the interface, without the guard.
void BM_SignDigestWalletKey(benchmark::State& state) {
  auto key = keys::key_from_hex(kKeyHex);
  if (!key) {
    state.SkipWithError("no key");
    return;
  }
  const keys::KeySigner& signer = *key;
  core::Hash32 digest{};
  digest.fill(0xab);
  for (auto _ : state) {
    auto signature = signer.sign_digest(digest);
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_SignDigestWalletKey);

}  // namespace
