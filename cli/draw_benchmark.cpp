// What `corvan-wallet draw` cannot avoid beyond starting the program: its eight node requests and the
// eligible round of a key with 65 536 units (as many lots, then the rounds' thresholds). The start-up bench
// (tools/bench_wallet_start.sh) compares the program's draw with this and with its start-up.
//
// CORVAN_BENCH_NODE names the node to ask (the start-up bench's node, so that both see the same answers);
// without it, a scripted node of this program answers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "authority/sortition.h"
#include "cli/chain_identity.h"
#include "core/hex.h"
#include "core/registry.h"
#include "rpc/node_calls.h"
#include "testing/fake_node.h"

namespace {

using core::JsonValue;
using corvan_testing::result_reply;

constexpr std::string_view kKey = "0x8cebdd6cb9e1d452083c0f1ca61f24d13a041206ddf731d8765a01582745a8b9";
constexpr std::string_view kTotal = "0x3635c9adc5dea000000000";
constexpr std::string_view kRegistry = "0x0000000000000000000000000000000000001d01";

void script_draw(corvan_testing::FakeNode& node) {
  const std::string word_of_total = std::string(64 - (kTotal.size() - 2), '0') + std::string(kTotal.substr(2));
  node.script(result_reply("\"0x1c93\""));
  node.script(result_reply(R"({"hash":"0x)" + std::string(64, 'a') + "\"}"));
  node.script(result_reply(R"({"params":{"Expected":1,"MaxRound":16,"UnbondedRound":17,"Delta":20,)"
                           R"("EpochBlocks":5760},"head":100,"next":101,"snapshotBlock":90,"bondKey":")" +
                           std::string(kKey) + R"(","epoch":3,"active":true,"eligibleRound":0})"));
  node.script(result_reply(R"({"active":true})"));
  const std::string bond = R"({"amount":")" + std::string(kTotal) + R"(","bonded":true})";
  node.script(result_reply(bond));
  node.script(result_reply(bond));
  node.script(result_reply("\"0x" + std::string(kKey.substr(2)) + std::string(64, '1') + word_of_total +
                           std::string(64, '0') + "\""));
  node.script(result_reply("\"" + std::string(kTotal) + "\""));
}

void BM_DrawRequestsAndRound(benchmark::State& state) {
  const char* external = std::getenv("CORVAN_BENCH_NODE");
  std::unique_ptr<corvan_testing::FakeNode> own;
  if (external == nullptr) own = std::make_unique<corvan_testing::FakeNode>();
  const std::string url = external != nullptr ? std::string(external) : own->url();
  const core::Hash32 key = *core::parse_identity_key(kKey);
  const core::Hash32 seed{};
  for (auto _ : state) {
    if (own) {
      state.PauseTiming();
      script_draw(*own);
      state.ResumeTiming();
    }
    rpc::RpcClient client(url);
    auto identity = cli::chain_identity(client);
    auto reply = rpc::sortition(client);
    auto authority = rpc::authority_state(client);
    auto now = rpc::bond_of(client, key, "latest");
    auto then = rpc::bond_of(client, key, "0x5a");
    JsonValue call_object = JsonValue::object();
    call_object.set("to", JsonValue::string(std::string(kRegistry)));
    call_object.set("data", JsonValue::string(core::hex_encode(core::bond_data(key))));
    auto record = rpc::call(client, call_object);
    auto total = client.request("eth_getBalance", JsonValue::array({JsonValue::string(std::string(kRegistry)),
                                                                    JsonValue::string("0x5a")}));
    if (!identity || !reply || !authority || !now || !then || !record || !total) {
      state.SkipWithError("the node did not answer every request");
      break;
    }
    auto round = authority::sortition_round({1, 16, 17, 20}, seed, key, 65536, 101);
    benchmark::DoNotOptimize(round);
  }
}
BENCHMARK(BM_DrawRequestsAndRound)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
