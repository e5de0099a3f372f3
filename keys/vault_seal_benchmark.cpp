#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "keys/vault_seal.h"

namespace {

const std::string kPassword = "correct horse battery staple";

// What unlocking a vault of the light profile costs: one lane and a 16-byte salt run on libsodium.
void BM_DeriveVaultKeyLightLibsodium(benchmark::State& state) {
  const keys::KdfParams kdf = keys::light_kdf_params();
  for (auto _ : state) {
    auto key = keys::derive_vault_key(kPassword, kdf);
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveVaultKeyLightLibsodium)->Unit(benchmark::kMillisecond);

// The same work on libargon2, which serves every other shape of vault: a 14-byte salt sends the light
// profile down that path. The figure that the choice of libsodium for new vaults is measured against.
void BM_DeriveVaultKeyLightLibargon2(benchmark::State& state) {
  const keys::KdfParams kdf{"argon2id", keys::kLightKdfMemoryKib, keys::kLightKdfPasses, 1,
                            "0x0202020202020202020202020202"};
  for (auto _ : state) {
    auto key = keys::derive_vault_key(kPassword, kdf);
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveVaultKeyLightLibargon2)->Unit(benchmark::kMillisecond);

// The normal profile (256 MiB, 3 passes) on both paths: what every unlock of a real wallet costs. A few
// iterations only; each takes seconds.
void BM_DeriveVaultKeyNormal(benchmark::State& state) {
  keys::KdfParams kdf = keys::default_kdf_params();
  if (state.range(0) != 0) kdf.salt = "0x0202020202020202020202020202";  // libargon2
  for (auto _ : state) {
    auto key = keys::derive_vault_key(kPassword, kdf);
    if (!key) state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_DeriveVaultKeyNormal)->ArgName("libargon2")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Unlocking as a person waits for it: the derivation, the cipher and reading the plaintext.
void BM_UnsealVaultLight(benchmark::State& state) {
  const keys::Secret secret{keys::SecretKind::Key,
                            platform::SecureBuffer(std::string_view("0x4646464646464646464646464646464646464646464646464646464646464646"))};
  auto vault = keys::seal_vault(secret, kPassword, keys::Public{}, keys::light_kdf_params());
  if (!vault) {
    state.SkipWithError("sealing failed");
    return;
  }
  for (auto _ : state) {
    auto opened = keys::unseal_vault(*vault, kPassword);
    if (!opened) state.SkipWithError("opening failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_UnsealVaultLight)->Unit(benchmark::kMillisecond);

}  // namespace
