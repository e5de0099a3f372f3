// Each website method fed the params a website gives it: the first input byte picks the method, the
// Origin (connected or not) and the person's answer; the rest, when it is JSON, is the params. Every
// request gets one answer object with its id and one outcome; no request poisons the state's lock; the
// files written (sites, tokens) read back to the state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "engine/bridge/bridge_method.h"
#include "fuzz/bridge_fuzz_state.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr std::array<std::string_view, 15> kMethods = {
    "eth_chainId",         "net_version",   "eth_accounts",         "wallet_switchEthereumChain",
    "wallet_addEthereumChain", "eth_requestAccounts", "personal_sign", "eth_signTypedData_v4",
    "wallet_watchAsset",   "eth_sign",      "eth_sendTransaction",  "eth_call",
    "eth_getBalance",      "eth_sendRawTransaction", "eth_getLogs",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  auto params = core::parse_json(fuzz::as_text(data + 1, size - 1), core::kJsonRequestDepth - 1);
  if (!params) return 0;
  fuzz::BridgeWorld world(true);
  const std::string_view method = kMethods[(choice >> 2) % kMethods.size()];
  const std::string origin = (choice & 1) == 0 ? std::string(fuzz::kConnectedOrigin) : "http://b.example";

  core::JsonValue request = core::JsonValue::object();
  request.set("id", core::JsonValue::number(std::uint64_t{7}));
  request.set("jsonrpc", core::JsonValue::string("2.0"));
  request.set("method", core::JsonValue::string(std::string(method)));
  request.set("params", std::move(*params));
  core::JsonValue answer;
  {
    const fuzz::Decider decider(*(*world.state->lock())->pending, (choice & 2) == 0);
    const std::string text = engine::bridge_method(*world.state, origin, request, world.clock, engine::ClientWatch());
    auto read = core::parse_json(text);
    fuzz::check(read.has_value(), "an answer is not JSON");
    answer = std::move(*read);
  }
  fuzz::check_answer(answer, core::JsonValue::number(std::uint64_t{7}));
  fuzz::check_state(world);
  return 0;
}
