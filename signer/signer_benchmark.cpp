// What the line protocol adds to a signature: "sign_envelope" for a plain payment as the engine sees it
// (request written to the signer's pipe, reply read back) next to the same guarded signing in-process.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/envelope.h"
#include "core/json.h"
#include "core/transaction_json.h"
#include "keys/key_signer.h"
#include "keys/mnemonic.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/line_stream.h"
#include "signer/dispatch.h"
#include "signer/signer_loop.h"
#include "testing/signer_process.h"
#include "testing/temp_folder.h"

namespace {

// The recovery phrase; account index 0 of it signs in every benchmark, derived in-process by
// key_from_phrase and in the child through import_phrase.
constexpr std::string_view kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// One unsigned envelope reused for every iteration; its sentences must describe its transaction,
// otherwise the signer refuses and the pipe benchmark stops.
constexpr std::string_view kEnvelope =
    R"({"chain_id":7310,"created_unix":1700000000,"from":"0x9858EfFD232B4033E47d90003D41EC34EcaEda94",)"
    R"("network":"Corvan devnet","sentences":["You send 2 CVN to 0x353535…3535",)"
    R"~("Fee up to 0.000063 CVN (21000 gas)","From 0x9858Ef…da94 on Corvan devnet (chain 7310), nonce 2"],)~"
    R"("transaction":{"chain_id":7310,"data":"0x","gas_limit":21000,"max_fee_per_gas":"0xb2d05e00",)"
    R"("max_priority_fee_per_gas":"0x3b9aca00","nonce":2,"to":"0x3535353535353535353535353535353535353535",)"
    R"("type":"eip1559","value":"0x1bc16d674ec80000"},"version":1})";

// Sorts the per-iteration timings and publishes two order statistics as counters: with 2000
// samples the median is element 1000 and the 99th percentile element 1980, and with one sample
// both are element 0.
void report_median(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// Times the round trip the engine sees: a real signer child, a vault opened in a temporary folder
// and the phrase imported once, then one sign_envelope request written and its reply line read per
// iteration.
void BM_SignEnvelopeOverPipes(benchmark::State& state) {
  // Declared before the signer so that, with destruction in reverse order, the folder outlives the
  // child keeping its vault there.
  const corvan_testing::TempFolder folder;
  auto signer = corvan_testing::SignerProcess::start();
  if (!signer) {
    state.SkipWithError("cannot start the signer");
    return;
  }
  const std::string opened =
      signer->ask(R"({"id":1,"op":"open","path":)" + core::json_quote((folder.path() / "vault.json").string()) + "}");
  const std::string imported = signer->ask(R"({"id":2,"op":"import_phrase","password":"benchmark password","phrase":)" +
                                           core::json_quote(kPhrase) + "}");
  // Both setup replies must report success, or the wallet stays locked and every sign_envelope
  // would be refused instead of signed.
  if (opened.find("\"ok\":true") == std::string::npos || imported.find("\"ok\":true") == std::string::npos) {
    state.SkipWithError("import failed");
    return;
  }
  const std::string request = R"({"envelope":)" + std::string(kEnvelope) + R"(,"id":3,"op":"sign_envelope"})";
  std::vector<double> micros;
  for (auto _ : state) {
    // Timed by hand as well, so report_median can give the median and the tail that the
    // framework's mean hides.
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = signer->ask(request);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // A refusal or error reply has no signature member, and timing it would measure a different
    // path, so the run stops with an error.
    if (reply.find("\"signature\"") == std::string::npos) {
      state.SkipWithError("no signature");
      break;
    }
  }
  report_median(state, micros);
  (void)signer->finish();
}
// A fixed count gives both timed benchmarks the same 2000 samples and so the same percentile
// indices.
BENCHMARK(BM_SignEnvelopeOverPipes)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Key derivation, JSON parsing and envelope reading happen once before the loop, so only the
// guarded sign_envelope call is timed.
void BM_SignEnvelopeInProcess(benchmark::State& state) {
  auto key = keys::key_from_phrase(kPhrase, 0);
  auto value = core::parse_json(kEnvelope);
  if (!key || !value) {
    state.SkipWithError("setup failed");
    return;
  }
  auto envelope = core::deserialize_unsigned_envelope(*value);
  if (!envelope) {
    state.SkipWithError("setup failed");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto signed_envelope = keys::sign_envelope(*key, *envelope);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(signed_envelope);
  }
  report_median(state, micros);
}
BENCHMARK(BM_SignEnvelopeInProcess)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The whole line in-process, without the pipe: parsing, the envelope reader, the guarded signing, the
// reply's writer. What the round trip adds beyond this is the pipe and the two processes' wake-ups.
class RepeatedLine final : public platform::LineReader {
 public:
  RepeatedLine(std::string line, benchmark::State& state) : line_(std::move(line)), state_(state) {}
  // Each read advances the benchmark state; once the iterations are spent it returns an empty
  // optional, which serve_lines takes as end of input, so this reader drives the timing loop.
  [[nodiscard]] core::Result<std::optional<std::string>> read_line() override {
    if (!state_.KeepRunning()) return std::nullopt;
    return line_;
  }

 private:
  std::string line_;
  benchmark::State& state_;
};

// Counts reply bytes instead of keeping them and always succeeds, so a write never ends the loop
// early.
class CountingWriter final : public platform::LineWriter {
 public:
  [[nodiscard]] core::Result<void> write_line(std::string_view line) override {
    bytes += line.size();
    return {};
  }
  std::size_t bytes = 0;
};

// Times the whole line path through serve_lines and dispatch_op with the key placed straight into
// the session, so no vault or file is touched.
void BM_SignEnvelopeLineInProcess(benchmark::State& state) {
  auto key = keys::key_from_phrase(kPhrase, 0);
  if (!key) {
    state.SkipWithError("setup failed");
    return;
  }
  platform::PosixFileSystem files;
  const platform::SystemEnvironment environment;
  const signer::SignerPlatform platform{files, environment};
  signer::SignerSession session;
  session.unlocked = std::move(*key);
  // The trailing newline matches what a pipe delivers, so serve_lines also trims a line ending on
  // every pass.
  RepeatedLine input(R"({"envelope":)" + std::string(kEnvelope) + R"(,"id":3,"op":"sign_envelope"})" "\n", state);
  CountingWriter output;
  signer::serve_lines(input, output, [&](std::string_view op, const core::JsonValue& request) {
    return signer::dispatch_op(session, platform, op, request);
  });
  benchmark::DoNotOptimize(output.bytes);
}
BENCHMARK(BM_SignEnvelopeLineInProcess)->Unit(benchmark::kMicrosecond);

// The signature alone, for scale: what one sign_digest costs.
void BM_SignDigest(benchmark::State& state) {
  auto key = keys::key_from_phrase(kPhrase, 0);
  if (!key) {
    state.SkipWithError("setup failed");
    return;
  }
  core::Hash32 digest{};
  digest[31] = 1;
  for (auto _ : state) {
    auto signature = key->sign_digest(digest);
    benchmark::DoNotOptimize(signature);
    // Changes the digest every iteration so consecutive signings never see the same input.
    digest[0]++;
  }
}
BENCHMARK(BM_SignDigest)->Unit(benchmark::kMicrosecond);

}  // namespace
