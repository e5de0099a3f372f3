// What the person waits for in `settlement` and `sign`, set beside the work itself done in this process and
// the program's bare start (`--version`), so that tools/bench_wallet_commands.sh can tell how much the
// program adds: settlement against a scripted node, the transaction 300 blocks below the head (293
// requests over one connection); sign of an envelope with a vault of the light profile.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/chain_reports.h"
#include "core/transaction_json.h"
#include "core/u256.h"
#include "keys/key_signer.h"
#include "keys/vault_file.h"
#include "keys/vault_reader.h"
#include "keys/vault_seal.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "rpc/rpc_client.h"
#include "testing/fake_node.h"
#include "testing/temp_folder.h"
#include "testing/wallet_process.h"

namespace {

using core::JsonValue;
using corvan_testing::FakeNode;
using corvan_testing::result_reply;

constexpr std::uint64_t kHead = 400;
constexpr std::uint64_t kBlock = 100;
constexpr std::string_view kPassword = "correct horse battery";
// "0x" and 64 'a' digits, the same 32 bytes of 0xaa that BM_SettlementInProcess fills into its
// Hash32, so both versions ask about one transaction.
const std::string kHash = "0x" + std::string(64, 'a');

// Goes through U256 to get the node's quantity text for a plain count.
std::string quantity(std::uint64_t n) { return core::to_quantity(core::from_u64(n)); }

// A node that keeps its connections and answers the settlement of a transaction 300 blocks deep.
void serve_settlement(FakeNode& node) {
  node.keep_open(true);
  // std::nullopt in the key lets the reply match any parameters, so every eth_blockNumber gets the
  // same head however often it is asked.
  node.on({"eth_blockNumber", std::nullopt}, result_reply("\"" + quantity(kHead) + "\""));
  node.on({"eth_getTransactionByHash", std::nullopt}, result_reply(R"({"value":"0x14d1120d7b160000"})"));
  node.on({"eth_getTransactionReceipt", std::nullopt},
          result_reply(R"({"blockNumber":")" + quantity(kBlock) + R"(","status":"0x1"})"));
  // Every eth_getBlockByNumber gets this one block, whatever number the request names.
  node.on({"eth_getBlockByNumber", std::nullopt},
          result_reply(R"({"difficulty":"0x18","number":"0x1","timestamp":"0x6553f100"})"));
}

// Puts "--rpc <url>" ahead of the command's own arguments, so the option comes before the
// subcommand.
std::vector<std::string> with_rpc(const FakeNode& node, std::vector<std::string> args) {
  args.insert(args.begin(), {"--rpc", node.url()});
  return args;
}

// Each round starts the wallet as a separate process, so its time includes start-up; a non-zero
// status marks the benchmark with the program's standard error.
void run(benchmark::State& state, corvan_testing::WalletRun run) {
  for (auto _ : state) {
    const auto exit = corvan_testing::run_wallet(run);
    if (exit.status != 0) state.SkipWithError(("the program failed: " + exit.err).c_str());
  }
}

// --version only prints a text and reads no file and asks no node, so this time is start-up and
// exit alone.
void BM_WalletVersion(benchmark::State& state) { run(state, {{"--version"}}); }
BENCHMARK(BM_WalletVersion)->Unit(benchmark::kMillisecond);

void BM_SettlementProgram(benchmark::State& state) {
  // The node is built once, outside the timed rounds; each round's program connects to the same
  // node.
  FakeNode node;
  serve_settlement(node);
  run(state, {with_rpc(node, {"settlement", kHash})});
}
BENCHMARK(BM_SettlementProgram)->Unit(benchmark::kMillisecond);

void BM_SettlementInProcess(benchmark::State& state) {
  FakeNode node;
  serve_settlement(node);
  core::Hash32 hash{};
  hash.fill(0xaa);
  const platform::SystemClock clock;
  for (auto _ : state) {
    // Built inside the loop, so the client's construction is timed in every round.
    rpc::RpcClient client(node.url());
    auto report = cli::settlement_report(client, hash, clock);
    if (!report) state.SkipWithError("the report failed");
    // DoNotOptimize keeps the report observed, so the call cannot be dropped as unused.
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_SettlementInProcess)->Unit(benchmark::kMillisecond);

// Given whole on standard input to the program, and parsed once outside the timed loop in
// BM_SignInProcess.
const std::string kEnvelope =
    R"({"version":1,"network":"Corvan devnet","chain_id":7310,"from":"0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F",)"
    R"("transaction":{"type":"eip1559","chain_id":7310,"nonce":0,"max_priority_fee_per_gas":"0x3b9aca00",)"
    R"("max_fee_per_gas":"0x77359400","gas_limit":21000,"to":"0x3535353535353535353535353535353535353535",)"
    R"("value":"0x14d1120d7b160000","data":"0x"},"sentences":["You send 1.5 CVN to 0x353535…3535",)"
    R"j("Fee up to 0.000042 CVN (21000 gas)","From 0x9d8A62…5A4F on Corvan devnet (chain 7310), nonce 0"],)j"
    R"("created_unix":1700000000})";

// A vault of the light profile holding the key of 32 bytes 0x46 (the envelope's sender), and its password.
struct SignFiles {
  // dir is declared first because vault and password are initialised from dir.path(), and members
  // are built in declaration order.
  corvan_testing::TempFolder dir;
  std::string vault = (dir.path() / "vault.json").string();
  std::string password = (dir.path() / "password").string();
  // Stays false on either early return in the constructor, and the benchmarks then skip.
  bool ready = false;

  SignFiles() {
    std::string key_hex;
    // 32 repetitions of "46" give the 64 hex digits of one 32-byte key.
    for (int i = 0; i < 32; ++i) key_hex += "46";
    const auto key = keys::key_from_hex(key_hex);
    if (!key) return;
    const keys::Secret secret{keys::SecretKind::Key, platform::SecureBuffer(key_hex)};
    const keys::Public public_part{key->address(), keys::SecretKind::Key, 1700000000, std::nullopt};
    const auto sealed = keys::seal_vault(secret, kPassword, public_part, keys::light_kdf_params());
    if (!sealed) return;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before any benchmark reads it.
    std::ofstream(vault) << keys::vault_file_text(*sealed);
    std::ofstream(password) << kPassword << "\n";
    ready = true;
  }
};

void BM_SignProgram(benchmark::State& state) {
  const SignFiles files;
  if (!files.ready) state.SkipWithError("no vault");
  // --vault comes before the subcommand and the envelope goes on standard input.
  run(state, {{"--vault", files.vault, "sign", "--password-file", files.password},
              corvan_testing::Stdin::of(kEnvelope)});
}
BENCHMARK(BM_SignProgram)->Unit(benchmark::kMillisecond);

void BM_SignInProcess(benchmark::State& state) {
  const SignFiles files;
  if (!files.ready) state.SkipWithError("no vault");
  platform::PosixFileSystem fs;
  // Vault and envelope are loaded once, so each timed round covers only unsealing, key decoding
  // and signing.
  const auto vault = keys::load_vault(fs, files.vault);
  const auto envelope = core::unsigned_envelope_from_text(kEnvelope);
  if (!vault || !envelope) {
    state.SkipWithError("no vault or envelope");
    return;
  }
  for (auto _ : state) {
    auto secret = keys::unseal_vault(*vault, kPassword);
    if (!secret) state.SkipWithError("unseal failed");
    // The vault holds the key as hex text, as SignFiles sealed it, so it is decoded again each
    // round.
    auto key = keys::key_from_hex(secret->text.view());
    if (!key) state.SkipWithError("no key");
    auto signed_envelope = keys::sign_envelope(*key, *envelope);
    if (!signed_envelope) state.SkipWithError("signing failed");
    benchmark::DoNotOptimize(signed_envelope);
  }
}
BENCHMARK(BM_SignInProcess)->Unit(benchmark::kMillisecond);

}  // namespace
