/*
 * Runs the built engine against a development chain of its own and asks that chain directly over
 * RPC. A DevChainEngine owns the chain, a temporary folder whose "data" subfolder outlives engine
 * restarts, and the engine host. Construction starts the chain; start() then needs a non-null
 * chain, because it reads chain->url(). call() goes to the engine's window, node() goes straight
 * to the chain, and receipt_status() keeps calling node() until a receipt shows up.
 */
#include "engine/test_dev_chain_engine.h"

#include <utility>

#include <gtest/gtest.h>

#include "engine/test_window_host.h"
#include "rpc/rpc_client.h"
#include "testing/probes.h"

namespace engine_test {

// "(absent)" keeps a missing member apart from a member holding JSON null, which prints as "null".
std::string text_of(const core::JsonValue* value) { return value == nullptr ? "(absent)" : core::to_json(*value); }

std::string string_of(const core::JsonValue& object, std::string_view name) {
  const core::JsonValue* member = object.find(name);
  // Both a missing member and a non-string member give "", so a caller cannot tell the two apart.
  return member != nullptr && member->as_string() != nullptr ? *member->as_string() : "";
}

DevChainEngine::DevChainEngine() { take(corvan_testing::DevChain::start()); }

DevChainEngine::DevChainEngine(std::uint64_t chain_id) { take(corvan_testing::DevChain::start(chain_id)); }

// A failed chain start is recorded as a test failure, and `chain` stays null; a later start()
// would dereference it.
void DevChainEngine::take(std::expected<std::unique_ptr<corvan_testing::DevChain>, std::string> started) {
  EXPECT_TRUE(started.has_value()) << started.error();
  if (started) chain = std::move(*started);
}

// Stops only an engine that was started; a failed stop is reported as a test failure and not
// thrown.
DevChainEngine::~DevChainEngine() {
  if (!host) return;
  const auto exit = host->stop();
  EXPECT_TRUE(exit.has_value()) << exit.error();
}

void DevChainEngine::start() {
  // A second start() fully stops and drops the running engine first, so two engines never share
  // the data folder at once.
  if (host) {
    const auto exit = host->stop();
    ASSERT_TRUE(exit.has_value()) << exit.error();
    host.reset();
  }
  corvan_testing::EngineHostOptions options;
  options.rpc = chain->url();
  options.data_dir = folder.file("data");
  options.environment = environment;
  auto started = corvan_testing::EngineHost::start(std::move(options));
  // On failure the ASSERT returns from start(), and `host` stays empty because it was reset above.
  ASSERT_TRUE(started.has_value()) << started.error().text();
  host = std::move(*started);
}

corvan_testing::HttpAnswer DevChainEngine::call(std::string_view method, std::string_view rest,
                                                std::string_view body) const {
  return window_call(*host, method, rest, body);
}

core::JsonValue DevChainEngine::node(std::string_view method, core::JsonValue params) const {
  // Each call makes a fresh client on the chain's URL; no connection is kept between calls.
  rpc::RpcClient client(chain->url());
  auto answer = client.request(method, std::move(params));
  EXPECT_TRUE(answer.has_value()) << core::error_text(answer.error());
  return answer ? *answer : core::JsonValue::null();
}

std::string DevChainEngine::receipt_status(const std::string& hash) const {
  core::JsonValue receipt;
  // Repeats the receipt query within kWide until the chain answers with an object, i.e. until the
  // transaction is in a block.
  EXPECT_TRUE(corvan_testing::eventually(
      [&] {
        receipt = node("eth_getTransactionReceipt", core::JsonValue::array({core::JsonValue::string(hash)}));
        return receipt.is_object();
      },
      kWide));
  return string_of(receipt, "status");
}

}  // namespace engine_test
