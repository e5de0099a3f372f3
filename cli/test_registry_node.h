#pragma once

// A scripted node of the authority chain for the program tests of the registry commands: chain 7315 with
// a genesis of its own (so "Corvan devnet5" with its registry, not pinned), every account's pending nonce
// 0, base fee 0.5 gwei, tip 1 gwei, every estimate 50000 and every broadcast answered with kNodeHash.

#include <string>
#include <string_view>

#include "cli/test_wallet_node.h"
#include "testing/fake_node.h"

namespace cli::testing {

inline constexpr std::string_view kDevnet5Genesis =
    "0xb5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5b5";
inline constexpr std::string_view kRegistryAddress = "0x0000000000000000000000000000000000001d01";
// The identity of RFC 8032's first test seed, and an exit address.
inline constexpr std::string_view kIdentity = "0x8cebdd6cb9e1d452083c0f1ca61f24d13a041206ddf731d8765a01582745a8b9";
inline constexpr std::string_view kExit = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
inline constexpr std::string_view kExitWord = "000000000000000000000000fb6916095ca1df60bb79ce92ce3ea74c37c5d359";
inline constexpr std::string_view kNodeHash = "0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";

// Answers added before these win.
inline void answer_as_devnet5(corvan_testing::FakeNode& node) {
  using corvan_testing::result_reply;
  node.on({"eth_chainId", std::nullopt}, result_reply("\"0x1c93\""));
  node.on({"eth_getBlockByNumber", json(R"(["0x0",false])")},
          result_reply(R"({"hash":")" + std::string(kDevnet5Genesis) + R"(","number":"0x0"})"));
  node.on({"eth_getTransactionCount", std::nullopt}, result_reply("\"0x0\""));
  node.on({"eth_getBlockByNumber", json(R"(["pending",false])")}, result_reply(R"({"baseFeePerGas":"0x1dcd6500"})"));
  node.on({"eth_maxPriorityFeePerGas", std::nullopt}, result_reply("\"0x3b9aca00\""));
  node.on({"eth_estimateGas", std::nullopt}, result_reply("\"0xc350\""));
  node.on({"eth_sendRawTransaction", std::nullopt}, result_reply("\"" + std::string(kNodeHash) + "\""));
}

// The params of the first request of `method` as compact JSON; "<none>" when there was none.
inline std::string params_of(const corvan_testing::FakeNode& node, std::string_view method) {
  for (const auto& request : node.requests()) {
    if (request.method() == method) return core::to_json(request.params());
  }
  return "<none>";
}

}  // namespace cli::testing
