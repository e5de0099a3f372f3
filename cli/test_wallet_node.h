#pragma once

// A scripted node for the program tests of the commands that ask one: Corvan devnet (chain 7310, its own
// genesis), where every account's pending nonce is 0, the pending block's base fee 0.5 gwei and the tip
// 1 gwei, so a payment's fees are those of the well-known signed examples (tip 0x3b9aca00, max fee
// 0x77359400).

#include <string>
#include <vector>

#include "core/json.h"
#include "platform/tcp.h"
#include "testing/fake_node.h"

namespace cli::testing {

inline constexpr std::string_view kDevnetGenesis =
    "0xa1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
inline constexpr std::string_view kReceiver = "0x3535353535353535353535353535353535353535";

inline core::JsonValue json(std::string_view text) {
  auto value = core::parse_json(text);
  return value ? *value : core::JsonValue::string("<not JSON: " + std::string(text) + ">");
}

// Standing answers for the calls that prepare a payment; answers added before this one win.
inline void answer_as_devnet(corvan_testing::FakeNode& node) {
  using corvan_testing::result_reply;
  node.on({"eth_chainId", std::nullopt}, result_reply("\"0x1c8e\""));
  node.on({"eth_getBlockByNumber", json(R"(["0x0",false])")},
          result_reply(R"({"hash":")" + std::string(kDevnetGenesis) + R"(","number":"0x0"})"));
  node.on({"eth_getTransactionCount", std::nullopt}, result_reply("\"0x0\""));
  node.on({"eth_getBlockByNumber", json(R"(["pending",false])")}, result_reply(R"({"baseFeePerGas":"0x1dcd6500"})"));
  node.on({"eth_maxPriorityFeePerGas", std::nullopt}, result_reply("\"0x3b9aca00\""));
}

// The methods of the requests the node received, in order.
inline std::vector<std::string> methods(const corvan_testing::FakeNode& node) {
  std::vector<std::string> found;
  for (const auto& request : node.requests()) found.push_back(request.method());
  return found;
}

// A URL where nothing listens: the port was bound and let go again.
inline std::string closed_port_url() {
  auto listener = platform::TcpListener::listen_loopback(0);
  return "http://127.0.0.1:" + std::to_string(listener ? listener->port() : 9) + "/";
}

}  // namespace cli::testing
